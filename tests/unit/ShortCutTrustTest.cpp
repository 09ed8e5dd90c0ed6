#include "tests/support/ScratchMachine.h"

#include <objbase.h>
#include <sddl.h>

#include "base/SecurityRule.h"
#include "shortcut/ShellLinkFile.h"
#include "pilot/DefaultSecurity.h"
#include "tests/support/ExpectedLog.h"
#include "tests/support/SecurityDescriptors.h"

namespace {

using Microsoft::WRL::ComPtr;

// A SID's bytes, from its text.
std::string Sid(const wchar_t* text) {
    PSID sid = nullptr;
    EXPECT_TRUE(ConvertStringSidToSidW(text, &sid)) << testing::PrintToString(text);
    if (sid == nullptr) {
        return "";
    }
    const UniqueLocalMemory owned(sid);
    return std::string(static_cast<const char*>(sid), GetLengthSid(sid));
}

// One entry of an access list, laid out by hand as [MS-DTYP] 2.4.4 gives it,
// so that every kind can be made, the callback ones included, which Win32
// has no call to add.
struct Entry {
    BYTE type;
    BYTE flags;
    ACCESS_MASK mask;
    std::string sid;
    DWORD objectFlags = 0; // object entries: which GUIDs follow
};

bool IsObjectEntry(BYTE type) {
    return type == ACCESS_ALLOWED_OBJECT_ACE_TYPE || type == ACCESS_DENIED_OBJECT_ACE_TYPE ||
           type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE;
}

bool IsCallbackEntry(BYTE type) {
    return type == ACCESS_ALLOWED_CALLBACK_ACE_TYPE ||
           type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE;
}

std::string EntryBytes(const Entry& entry) {
    std::string body(reinterpret_cast<const char*>(&entry.mask), sizeof entry.mask);
    if (IsObjectEntry(entry.type)) {
        body.append(reinterpret_cast<const char*>(&entry.objectFlags), sizeof entry.objectFlags);
        const GUID someClass = {
            0xbf967aba, 0x0de6, 0x11d0, {0xa2, 0x85, 0x00, 0xaa, 0x00, 0x30, 0x49, 0xe2}};
        for (DWORD present :
             {DWORD{ACE_OBJECT_TYPE_PRESENT}, DWORD{ACE_INHERITED_OBJECT_TYPE_PRESENT}}) {
            if ((entry.objectFlags & present) != 0) {
                body.append(reinterpret_cast<const char*>(&someClass), sizeof someClass);
            }
        }
    }
    body += entry.sid;
    if (IsCallbackEntry(entry.type)) {
        body += std::string("artx\x01\x00\x00\x00", 8); // a condition's opening bytes
    }
    ACE_HEADER header = {entry.type, entry.flags,
                         static_cast<WORD>(sizeof(ACE_HEADER) + body.size())};
    return std::string(reinterpret_cast<const char*>(&header), sizeof header) + body;
}

// A self-relative security descriptor in memory from LocalAlloc, as
// GetSecurityInfo hands one over; without an access list when nullList.
UniqueLocalMemory Descriptor(std::string owner, const std::vector<Entry>& entries,
                             bool nullList = false) {
    std::vector<std::string> raw;
    size_t size = sizeof(ACL);
    for (const Entry& entry : entries) {
        raw.push_back(EntryBytes(entry));
        size += raw.back().size();
    }
    std::vector<BYTE> list((size + 3) & ~size_t{3}, 0);
    auto* acl = reinterpret_cast<PACL>(list.data());
    EXPECT_TRUE(InitializeAcl(acl, static_cast<DWORD>(list.size()), ACL_REVISION_DS));
    for (std::string& entry : raw) {
        EXPECT_TRUE(
            AddAce(acl, ACL_REVISION_DS, MAXDWORD, &entry[0], static_cast<DWORD>(entry.size())));
    }
    SECURITY_DESCRIPTOR absolute;
    InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorOwner(&absolute, &owner[0], FALSE);
    SetSecurityDescriptorDacl(&absolute, TRUE, nullList ? nullptr : acl, FALSE);
    DWORD length = 0;
    MakeSelfRelativeSD(&absolute, nullptr, &length);
    UniqueLocalMemory selfRelative(LocalAlloc(LPTR, length));
    EXPECT_TRUE(MakeSelfRelativeSD(&absolute, selfRelative.get(), &length));
    return selfRelative;
}

const wchar_t* const kUsers = L"S-1-5-32-545";
const wchar_t* const kEveryone = L"S-1-1-0";
const wchar_t* const kCreatorOwner = L"S-1-3-0";
const wchar_t* const kSystem = L"S-1-5-18";
const wchar_t* const kAdministrators = L"S-1-5-32-544";
const wchar_t* const kTrustedInstaller =
    L"S-1-5-80-956008885-3425870976-2349990398-2640470014-2634327442";
constexpr BYTE kInheritAll = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
constexpr ACCESS_MASK kReadAndList = 0x1200a9;

std::vector<Entry> WindowsOwnEntries() {
    return {
        {ACCESS_ALLOWED_ACE_TYPE, kInheritAll, FILE_ALL_ACCESS, Sid(kSystem)},
        {ACCESS_ALLOWED_ACE_TYPE, kInheritAll, FILE_ALL_ACCESS, Sid(kAdministrators)},
        {ACCESS_ALLOWED_ACE_TYPE, kInheritAll, kReadAndList, Sid(kUsers)},
        {ACCESS_ALLOWED_ACE_TYPE, kInheritAll | INHERIT_ONLY_ACE, GENERIC_ALL, Sid(kCreatorOwner)}};
}

// One owner and access list of the shell folder, and what the check makes of it.
struct FolderSecurity {
    const char* name;
    std::function<UniqueLocalMemory()> descriptor;
    std::wstring fault; // empty: the folder is trusted and the shortcut patched
};

std::vector<Entry> With(const Entry& entry) {
    std::vector<Entry> entries = WindowsOwnEntries();
    entries.push_back(entry);
    return entries;
}

// The entry an earlier list's writer can give Users in each form.
Entry UsersMay(ACCESS_MASK mask, BYTE type = ACCESS_ALLOWED_ACE_TYPE, DWORD objectFlags = 0) {
    return {type, kInheritAll, mask, Sid(kUsers), objectFlags};
}

const std::wstring kWritableByUsers = L"Writable By S-1-5-32-545";

std::vector<FolderSecurity> FolderSecurities() {
    const auto owned = [](const wchar_t* owner, std::vector<Entry> entries) {
        return [owner, entries] { return Descriptor(Sid(owner), entries); };
    };
    const auto ownedByAdministrators = [&](const Entry& entry) {
        return owned(kAdministrators, With(entry));
    };
    return {
        {"WindowsOwnFolder", owned(kAdministrators, WindowsOwnEntries()), L""},
        {"OwnedBySystem", owned(kSystem, WindowsOwnEntries()), L""},
        {"OwnedByTrustedInstaller", owned(kTrustedInstaller, WindowsOwnEntries()), L""},
        {"OwnedByTheRunningAccount",
         [] { return Descriptor(RunningAccountSid(), WindowsOwnEntries()); }, L""},
        {"OwnedByUsers", owned(kUsers, WindowsOwnEntries()), L"Owned By S-1-5-32-545"},
        {"UsersMayAddAFile", ownedByAdministrators(UsersMay(FILE_ADD_FILE)), kWritableByUsers},
        {"UsersMayAddAFolder", ownedByAdministrators(UsersMay(FILE_ADD_SUBDIRECTORY)),
         kWritableByUsers},
        {"UsersMayDeleteAChild", ownedByAdministrators(UsersMay(FILE_DELETE_CHILD)),
         kWritableByUsers},
        {"UsersMayDelete", ownedByAdministrators(UsersMay(DELETE)), kWritableByUsers},
        {"UsersMayWriteTheList", ownedByAdministrators(UsersMay(WRITE_DAC)), kWritableByUsers},
        {"UsersMayTakeOwnership", ownedByAdministrators(UsersMay(WRITE_OWNER)), kWritableByUsers},
        {"UsersMayGenericWrite", ownedByAdministrators(UsersMay(GENERIC_WRITE)), kWritableByUsers},
        {"UsersMayGenericAll", ownedByAdministrators(UsersMay(GENERIC_ALL)), kWritableByUsers},
        {"UsersMayOnlyReadAndList", ownedByAdministrators(UsersMay(kReadAndList)), L""},
        // Enough to set a reparse point on the folder ([MS-FSA] 2.1.5.10.37).
        {"UsersMayWriteAttributes", ownedByAdministrators(UsersMay(FILE_WRITE_ATTRIBUTES)),
         kWritableByUsers},
        {"UsersMayWriteExtendedAttributes", ownedByAdministrators(UsersMay(FILE_WRITE_EA)),
         kWritableByUsers},
        // Windows' own folders as it ships them (pilot/DefaultSecurity.h).
        {"PublicDesktopAsWindowsShipsIt",
         [] { return FromSddl(std::wstring(kPublicDesktopOwner) + kPublicDesktopAccessList); },
         L""},
        {"StartMenuProgramsAsWindowsShipsIt",
         [] { return FromSddl(std::wstring(kCommonProgramsOwner) + kCommonProgramsAccessList); },
         L""},
        // The Public Desktop after `icacls /reset`: it inherits C:\Users\Public's
        // modify rights for INTERACTIVE, SERVICE and BATCH.
        {"PublicDesktopAfterAReset",
         [] {
             return FromSddl(L"O:SYD:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)"
                             L"(A;OICIID;0x1301bf;;;IU)(A;OICIID;0x1301bf;;;SU)"
                             L"(A;OICIID;0x1301bf;;;S-1-5-3)");
         },
         L"Writable By S-1-5-4"},
        {"CallbackEntry",
         ownedByAdministrators(UsersMay(FILE_ADD_FILE, ACCESS_ALLOWED_CALLBACK_ACE_TYPE)),
         kWritableByUsers},
        {"ObjectEntry",
         ownedByAdministrators(
             UsersMay(FILE_ADD_FILE, ACCESS_ALLOWED_OBJECT_ACE_TYPE, ACE_OBJECT_TYPE_PRESENT)),
         kWritableByUsers},
        {"ObjectEntryWithBothTypes",
         ownedByAdministrators(
             UsersMay(FILE_ADD_FILE, ACCESS_ALLOWED_OBJECT_ACE_TYPE,
                      ACE_OBJECT_TYPE_PRESENT | ACE_INHERITED_OBJECT_TYPE_PRESENT)),
         kWritableByUsers},
        {"CallbackObjectEntry",
         ownedByAdministrators(UsersMay(DELETE, ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE)),
         kWritableByUsers},
        {"DenyThenAllow",
         owned(kAdministrators,
               {{ACCESS_DENIED_ACE_TYPE, kInheritAll, FILE_ADD_FILE, Sid(kUsers)},
                {ACCESS_ALLOWED_ACE_TYPE, kInheritAll, FILE_ALL_ACCESS, Sid(kSystem)},
                UsersMay(FILE_ADD_FILE)}),
         kWritableByUsers},
        {"CreatorOwnerOnTheFolderItself",
         ownedByAdministrators(
             {ACCESS_ALLOWED_ACE_TYPE, kInheritAll, GENERIC_ALL, Sid(kCreatorOwner)}),
         L"Writable By S-1-3-0"},
        {"InheritOnlyForUsers",
         ownedByAdministrators(
             {ACCESS_ALLOWED_ACE_TYPE, kInheritAll | INHERIT_ONLY_ACE, GENERIC_ALL, Sid(kUsers)}),
         kWritableByUsers},
        {"EveryoneMayWrite",
         ownedByAdministrators({ACCESS_ALLOWED_ACE_TYPE, kInheritAll, 0x1301bf, Sid(kEveryone)}),
         L"Writable By S-1-1-0"},
        {"NoAccessList", [] { return Descriptor(Sid(kSystem), {}, true); },
         L"Writable By Everyone, No Access List"},
        {"EntryOfAnUnknownType",
         ownedByAdministrators({SYSTEM_MANDATORY_LABEL_ACE_TYPE, 0, 1, Sid(L"S-1-16-8192")}),
         L"Access Entry Of Unknown Type 17"},
    };
}

class ShortCutTrust : public ScratchMachine {
  protected:
    void SetUp() override {
        ScratchMachine::SetUp();
        AttachLog(&update_);
        shellFolder_ = TempFolder() + L"Programs";
        folder_ = shellFolder_ + L"\\Orvex";
        CreateFolders(folder_);
        link_ = folder_ + L"\\Orvex Scriva 2210 series.lnk";
        location_ = {link_, true, shellFolder_};
    }

    // The tool's own checks, but path answers as if it were a reparse point.
    void ReparsePointAt(const std::wstring& path) {
        update_.trustCalls.attributeTag = [path](HANDLE file, const std::wstring& asked,
                                                 FILE_ATTRIBUTE_TAG_INFO* info) {
            const BOOL read = WindowsFileTrustCalls().attributeTag(file, asked, info);
            if (asked == path) {
                info->FileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
                info->ReparseTag = IO_REPARSE_TAG_MOUNT_POINT;
            }
            return read;
        };
    }

    const KeepArguments keeper_ = [](const std::wstring&) {
        return static_cast<LONG>(ERROR_SUCCESS);
    };
    PrinterShortCutUpdate update_;
    std::wstring shellFolder_;
    std::wstring folder_;
    std::wstring link_;
    ShortCutLocation location_;
};

class ShortCutFolderSecurity : public ShortCutTrust,
                               public testing::WithParamInterface<FolderSecurity> {};

// The shell folder's owner and access list, as GetSecurityInfo would give
// them on Windows: a folder left to the accounts the tool trusts is worked
// in; any other is refused, and the shortcut stays as it is.
TEST_P(ShortCutFolderSecurity, DecidesWhetherTheShortCutIsChanged) {
    CreateShortCut(link_, TypicalShortCut());
    const std::string before = FileBytes(link_);
    const std::wstring shellFolder = shellFolder_;
    update_.trustCalls.security = [shellFolder](HANDLE file, const std::wstring& path,
                                                UniqueLocalMemory* descriptor) {
        if (path != shellFolder) {
            return WindowsFileTrustCalls().security(file, path, descriptor);
        }
        *descriptor = GetParam().descriptor();
        return static_cast<DWORD>(ERROR_SUCCESS);
    };

    const HRESULT hr = update_.UpdateShortCut(location_, keeper_);

    const std::wstring& fault = GetParam().fault;
    if (fault.empty()) {
        EXPECT_EQ(S_OK, hr);
        EXPECT_EQ(PatchedShortCut(), ShortCutAt(link_));
        EXPECT_EQ(LogText({PathLine(link_), kArgumentAdded}), AttachedLog());
        return;
    }
    EXPECT_EQ(kPathNotSafe, hr);
    EXPECT_EQ(before, FileBytes(link_));
    EXPECT_EQ(LogText({PathLine(link_), NotSafeLine(shellFolder_, fault)}), AttachedLog());
}

INSTANTIATE_TEST_SUITE_P(, ShortCutFolderSecurity, testing::ValuesIn(FolderSecurities()),
                         [](const testing::TestParamInfo<FolderSecurity>& info) {
                             return info.param.name;
                         });

// Where a reparse point is, as Windows would show it on the handle: a folder
// or the shortcut is refused; a leftover at one of the tool's own names loses
// that name, and only it, and never blocks the shortcut.
enum class At { ShellFolder, FolderBelowIt, Name };

struct ReparsePoint {
    const char* name;
    At at;
    std::wstring suffix; // At::Name: appended to the shortcut's path
    bool shortCutThere;
    bool refused;
};

class ShortCutReparsePoint : public ShortCutTrust,
                             public testing::WithParamInterface<ReparsePoint> {
  protected:
    std::wstring Where() const {
        switch (GetParam().at) {
        case At::ShellFolder:
            return shellFolder_;
        case At::FolderBelowIt:
            return folder_;
        case At::Name:
            break;
        }
        return link_ + GetParam().suffix;
    }
};

TEST_P(ShortCutReparsePoint, IsNeverFollowedNorRenamed) {
    const ReparsePoint& point = GetParam();
    if (point.shortCutThere) {
        CreateShortCut(link_, TypicalShortCut());
    }
    const std::wstring where = Where();
    if (point.at == At::Name && !point.suffix.empty()) {
        CreateShortCut(where, WithArguments(L"/planted"));
    }
    const std::string before = point.shortCutThere ? FileBytes(link_) : "";
    ReparsePointAt(where);

    const HRESULT hr = update_.UpdateShortCut(location_, keeper_);

    if (point.refused) {
        EXPECT_EQ(kPathNotSafe, hr);
        EXPECT_EQ(before, FileBytes(link_));
        EXPECT_EQ(LogText({PathLine(link_), NotSafeLine(where, L"Reparse Point")}), AttachedLog());
        return;
    }
    EXPECT_FALSE(FileExists(where)) << "the leftover's name is gone";
    if (point.shortCutThere) {
        EXPECT_EQ(S_OK, hr);
        EXPECT_EQ(PatchedShortCut(), ShortCutAt(link_));
        EXPECT_EQ(LogText({PathLine(link_), kArgumentAdded}), AttachedLog());
    } else {
        EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), hr);
        EXPECT_FALSE(FileExists(link_)) << "a link at the backup name is never put in place";
        EXPECT_EQ(LogText({PathLine(link_), NotFoundLine(link_)}), AttachedLog());
    }
}

INSTANTIATE_TEST_SUITE_P(
    , ShortCutReparsePoint,
    testing::Values(
        ReparsePoint{"ShellFolder", At::ShellFolder, L"", true, true},
        ReparsePoint{"FolderBelowIt", At::FolderBelowIt, L"", true, true},
        ReparsePoint{"ShortCut", At::Name, L"", true, true},
        ReparsePoint{"NewFileLeftOver", At::Name, L".TamrelNew", true, false},
        ReparsePoint{"BackupBesideTheShortCut", At::Name, L".TamrelBackup", true, false},
        ReparsePoint{"BackupInTheShortCutsPlace", At::Name, L".TamrelBackup", false, false}),
    [](const testing::TestParamInfo<ReparsePoint>& info) { return info.param.name; });

// The folders are held from the shell folder down while the shortcut is worked
// on: none of them can be renamed meanwhile, so no link can take its place
// between the checks and the save.
TEST_F(ShortCutTrust, FoldersCannotBeRenamedWhileTheShortCutIsWorkedOn) {
    CreateShortCut(link_, TypicalShortCut());
    std::vector<DWORD> renameErrors;
    const KeepArguments tryRenames = [&](const std::wstring&) {
        for (const std::wstring& folder : {shellFolder_, folder_}) {
            const std::wstring moved = folder + L" moved";
            renameErrors.push_back(MoveFileExW(folder.c_str(), moved.c_str(), 0) ? ERROR_SUCCESS
                                                                                 : GetLastError());
        }
        return static_cast<LONG>(ERROR_SUCCESS);
    };

    EXPECT_EQ(S_OK, update_.UpdateShortCut(location_, tryRenames));

    EXPECT_EQ((std::vector<DWORD>{ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION}), renameErrors);
    EXPECT_EQ(PatchedShortCut(), ShortCutAt(link_));
    const std::wstring moved = folder_ + L" moved";
    EXPECT_TRUE(MoveFileExW(folder_.c_str(), moved.c_str(), 0)) << "free again afterwards";
}

// The desktop folder answers as a reparse point would on Windows.
void DesktopFolderIsAReparsePoint(PrinterShortCutUpdate* run) {
    run->trustCalls.attributeTag = [](HANDLE file, const std::wstring& path,
                                      FILE_ATTRIBUTE_TAG_INFO* info) {
        const BOOL read = WindowsFileTrustCalls().attributeTag(file, path, info);
        if (path == kCommonDesktop) {
            info->FileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        }
        return read;
    };
}

// A plain run, which flags a model whatever its shortcuts gave, goes on as
// after a failed save: the line, the other shortcut patched, the flag.
TEST_F(ShortCutTrust, UnsafeFolderInAPlainRunIsLikeAFailedSave) {
    const PrinterTableRow& printer = kPrinterTable[2];
    Install(printer);
    CreateBothShortCuts(printer);
    PrinterShortCutUpdate patch;
    patch.InitPrinterList();
    DesktopFolderIsAReparsePoint(&patch);

    EXPECT_TRUE(patch.Run());

    EXPECT_EQ(std::vector<std::wstring>{NotSafeLine(kCommonDesktop, L"Reparse Point").substr(2)},
              patch.problems);
    EXPECT_TRUE(HasPatchFlag(printer));
    EXPECT_EQ(TypicalShortCut(), ShortCutAt(DesktopLink(printer)));
    EXPECT_EQ(PatchedShortCut(), ShortCutAt(ProgramGroupLink(printer)));
}

// /Undo meets an unsafe folder as it would meet a shortcut it cannot save:
// unfinished, with the flag and the records kept for a later /Undo.
TEST_F(ShortCutTrust, UnsafeFolderLeavesTheUndoUnfinished) {
    const PrinterTableRow& printer = kPrinterTable[2];
    Install(printer);
    CreateBothShortCuts(printer);
    {
        PrinterShortCutUpdate patch;
        patch.InitPrinterList();
        ASSERT_TRUE(patch.Run());
        ASSERT_TRUE(HasPatchFlag(printer));
    }
    PrinterShortCutUpdate undo;
    undo.InitPrinterList();
    DesktopFolderIsAReparsePoint(&undo);

    EXPECT_EQ(UndoState::Unfinished, undo.Undo());

    // Undo opens the run's own log; its problem lines are kept apart too.
    EXPECT_EQ((std::vector<std::wstring>{NotSafeLine(kCommonDesktop, L"Reparse Point").substr(2),
                                         FlagKeptLine(printer).substr(2)}),
              undo.problems);
    EXPECT_TRUE(HasPatchFlag(printer));
    RegistryValue record;
    EXPECT_TRUE(ReadPatchRunValue(printer, L"PreviousArgumentsDesktop", &record));
    EXPECT_EQ(PatchedShortCut(), ShortCutAt(DesktopLink(printer)));
}

// The shell-link object writes the same bytes to memory as it writes to a
// file of its own: saving through the tool's handle changes nothing in them.
TEST_F(ShortCutTrust, BytesSavedToMemoryAreTheBytesSavedToAFile) {
    CoInitialize(nullptr);
    CreateShortCut(link_, TypicalShortCut());
    ShellLinkFile inMemory;
    ASSERT_EQ(S_OK, inMemory.Create());
    ASSERT_EQ(S_OK, inMemory.Load(FileBytes(link_)));
    ASSERT_EQ(S_OK, inMemory.SetArguments(kStartArgument));
    std::string saved;
    ASSERT_EQ(S_OK, inMemory.Save(&saved));

    ComPtr<IPersistFile> file;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_PPV_ARGS(&file)));
    ASSERT_EQ(S_OK, file->Load(link_.c_str(), STGM_READ));
    ComPtr<IShellLinkW> link;
    ASSERT_EQ(S_OK, file.As(&link));
    ASSERT_EQ(S_OK, link->SetArguments(kStartArgument));
    const std::wstring byTheObject = TempFolder() + L"saved by the object.lnk";
    ASSERT_EQ(S_OK, file->Save(byTheObject.c_str(), FALSE));

    EXPECT_EQ(FileBytes(byTheObject), saved);
    EXPECT_NE(FileBytes(link_), saved) << "the arguments changed";
}

} // namespace

#include "tests/support/ExpectedLog.h"
#include "tests/support/ScratchKeys.h"
#include "tests/support/ScratchMachine.h"
#include "tests/support/SecurityDescriptors.h"

#include <aclapi.h>

#include "profiles/SearchMemory.h"

// Values a SYSTEM run trusts come only from keys that no standard user can
// change: the records /Undo writes back into the shortcuts every user runs,
// and the search's memory that decides which users' hives are mounted.
namespace {

const PrinterTableRow& kModel = kPrinterTable[4];

// Gives a key the access list sddl; Wine keeps a key's security as Windows does.
void SetKeyAccessList(const std::wstring& path, const wchar_t* sddl) {
    UniqueHKey key;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0,
                                           WRITE_DAC | WRITE_OWNER | KEY_WOW64_64KEY, key.put()));
    const UniqueLocalMemory descriptor = FromSddl(sddl);
    BOOL present = FALSE, defaulted = FALSE;
    PACL list = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor.get(), &present, &list, &defaulted));
    PSID owner = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorOwner(descriptor.get(), &owner, &defaulted));
    // The owner too: Wine names another one when only the list is set.
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              SetSecurityInfo(key.get(), SE_REGISTRY_KEY,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, owner,
                              nullptr, list, nullptr));
}

// A registry link removed as itself, never what it names: opened as a link,
// then deleted through that handle (NtDeleteKey; Win32 deletes by name).
void DeleteLinkKey(const std::wstring& path) {
    using NtDeleteKeyCall = LONG(NTAPI*)(HANDLE);
    const auto deleteKey = reinterpret_cast<NtDeleteKeyCall>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtDeleteKey")));
    UniqueHKey link;
    if (deleteKey != nullptr &&
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), REG_OPTION_OPEN_LINK,
                      DELETE | KEY_WOW64_64KEY, link.put()) == ERROR_SUCCESS) {
        deleteKey(link.get());
    }
}

const wchar_t* const kEveryoneMayWrite = L"O:BAD:(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KA;;;WD)";

// The real executables: a patched model whose records key a standard user may
// write, with a record rewritten as that user could, is left whole by /Undo.
class RecordTrust : public EachToolBuild {
  protected:
    void SetUp() override {
        EachToolBuild::SetUp();
        Install(kModel);
        CreateShortCut(DesktopLink(kModel), WithArguments(L"/tray"));
        CreateShortCut(ProgramGroupLink(kModel), WithArguments(L"/tray"));
        ASSERT_EQ(0u, RunTool(L"").exitCode);
    }
};

TEST_P(RecordTrust, RecordsOfAKeyEveryoneMayWriteAreNeverWrittenIntoTheShortCuts) {
    SetKeyAccessList(PatchRunPath(kModel), kEveryoneMayWrite);
    WritePatchRunValue(kModel, L"PreviousArgumentsDesktop", REG_SZ,
                       StringValue(L"/planted by a user").data);

    const ToolRun undo = RunTool(L"/Undo");

    EXPECT_EQ(2u, undo.exitCode);
    EXPECT_EQ(
        LogText({kStartLine, UndoingLine(kModel),
                 L"  !! Registry Key Not Safe:" + PatchRunPath(kModel) + L", Writable By S-1-1-0",
                 FlagKeptLine(kModel), kUndoUnfinishedLine}),
        undo.log);
    EXPECT_EQ(PatchedShortCut(), ShortCutAt(DesktopLink(kModel)));
    EXPECT_EQ(PatchedShortCut(), ShortCutAt(ProgramGroupLink(kModel)));
    EXPECT_TRUE(HasPatchFlag(kModel));

    // Once the key's rights are Windows' own again, /Undo finishes.
    SetKeyAccessList(PatchRunPath(kModel), L"O:BAD:(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)");
    WritePatchRunValue(kModel, L"PreviousArgumentsDesktop", REG_SZ, StringValue(L"/tray").data);
    EXPECT_EQ(0u, RunTool(L"/Undo").exitCode);
    EXPECT_EQ(WithArguments(L"/tray"), ShortCutAt(DesktopLink(kModel)));
}

// A key higher up that users may write is refused as well; where the model has
// no PatchRun key, there is nothing to read, and nothing is refused.
TEST_P(RecordTrust, VendorsKeyEveryoneMayWriteRefusesOnlyModelsWithRecords) {
    InstallForMachine(kPrinterTable[6]); // installed, never patched
    SetKeyAccessList(L"SOFTWARE\\Orvex", kEveryoneMayWrite);

    const ToolRun undo = RunTool(L"/Undo");

    EXPECT_EQ(2u, undo.exitCode);
    EXPECT_EQ(LogText({kStartLine, UndoingLine(kModel),
                       L"  !! Registry Key Not Safe:SOFTWARE\\Orvex, Writable By S-1-1-0",
                       FlagKeptLine(kModel), kUndoUnfinishedLine}),
              undo.log);
    EXPECT_TRUE(HasPatchFlag(kModel));
}

// A records key that is a registry link to a key a user could fill is never
// followed.
TEST_P(RecordTrust, RecordsKeyThatIsALinkIsNeverFollowed) {
    const std::wstring planted = L"SOFTWARE\\TamrelPlanted";
    UniqueHKey target;
    CreateKey(HKEY_LOCAL_MACHINE, planted + L"\\PatchRun", &target);
    const std::wstring text = L"/planted by a user";
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueExW(target.get(), L"PreviousArgumentsDesktop", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))));
    const DWORD one = 1;
    RegSetValueExW(target.get(), L"HISTORY", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                   sizeof one);
    target.reset();
    const std::wstring product =
        std::wstring(L"SOFTWARE\\Orvex\\InstalledProducts\\") + kModel.productGuid;
    DeleteKeyTree(HKEY_LOCAL_MACHINE, product);
    UniqueHKey link;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_LOCAL_MACHINE, product.c_str(), 0, nullptr,
                              REG_OPTION_CREATE_LINK, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr,
                              link.put(), nullptr));
    const std::wstring targetPath = L"\\Registry\\Machine\\" + planted;
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueExW(link.get(), L"SymbolicLinkValue", 0, REG_LINK,
                             reinterpret_cast<const BYTE*>(targetPath.c_str()),
                             static_cast<DWORD>(targetPath.size() * sizeof(wchar_t))));
    link.reset();

    const ToolRun undo = RunTool(L"/Undo");

    DeleteLinkKey(product);
    DeleteKeyTree(HKEY_LOCAL_MACHINE, planted);
    EXPECT_EQ(2u, undo.exitCode);
    EXPECT_EQ(LogText({kStartLine, UndoingLine(kModel),
                       L"  !! Registry Key Not Safe:" + product + L", Registry Link",
                       FlagKeptLine(kModel), kUndoUnfinishedLine}),
              undo.log);
    EXPECT_EQ(PatchedShortCut(), ShortCutAt(DesktopLink(kModel)));
}

INSTANTIATE_TEST_SUITE_P(, RecordTrust, testing::ValuesIn(kToolBuilds), ToolBuildName);

// A search's memory that a standard user may write decides nothing: every
// profile is searched, and the memory is neither read nor written, not even
// to drop the entry of a profile that is gone.
class MemoryTrust : public EachToolBuild {};

TEST_P(MemoryTrust, MemoryOfAKeyEveryoneMayWriteIsIgnoredAndLeftUnwritten) {
    InstallForMachine(kModel); // set up by no user: the search looks for it
    UniqueHKey memory;
    CreateKey(HKEY_LOCAL_MACHINE, kSearchMemoryKeyPath, &memory);
    const BYTE planted[] = {'T', 'S', 'P', '1'};
    const std::wstring goneSid = L"S-1-5-21-9-9-9-1001";
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(memory.get(), goneSid.c_str(), 0, REG_BINARY, planted,
                                            sizeof planted));
    memory.reset();
    SetKeyAccessList(kSearchMemoryKeyPath, kEveryoneMayWrite);

    const ToolRun run = RunTool(L"/AllUsers");

    EXPECT_EQ(1u, run.exitCode);
    EXPECT_EQ(LogText({kStartLine,
                       std::wstring(L"  !! Registry Key Not Safe:") + kSearchMemoryKeyPath +
                           L", Writable By S-1-1-0",
                       ProfilesReadLine(1), kFailedLine}),
              run.log);
    RegistryValue kept;
    EXPECT_TRUE(ReadMachineValue(kSearchMemoryKeyPath, goneSid.c_str(), &kept))
        << "the memory was written";
}

INSTANTIATE_TEST_SUITE_P(, MemoryTrust, testing::ValuesIn(kToolBuilds), ToolBuildName);

} // namespace

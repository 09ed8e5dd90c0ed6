#include "tests/support/ExpectedLog.h"
#include "tests/support/ScratchMachine.h"

#include <climits>

#include "profiles/LoadedHive.h"
#include "profiles/SearchMemory.h"
#include "tests/support/ScratchKeys.h"
#include "tests/support/UnixLinks.h"

#include <sddl.h>

namespace {

const PrinterTableRow* const kRow = kPrinterTable;

// Windows' own calls, with a record of what they were asked, made to behave as
// Windows does where Wine is laxer: a load creates the hive file when it is
// missing, and an unload is refused while another process holds a key in the
// hive (unloadsToRefuse of them, from now on).
class WindowsLikeHives {
  public:
    HiveCalls Calls() {
        return {[this](const std::wstring& mountName, const std::wstring& hiveFile) {
                    loadedFiles.push_back(hiveFile);
                    if (!FileExists(hiveFile)) {
                        WriteFileBytes(hiveFile, "");
                    }
                    return RegLoadKeyW(HKEY_USERS, mountName.c_str(), hiveFile.c_str());
                },
                [this](const std::wstring& mountName) {
                    ++unloadCalls;
                    if (beforeUnload) {
                        beforeUnload(mountName);
                    }
                    if (unloadsToRefuse > 0) {
                        --unloadsToRefuse;
                        return static_cast<LONG>(ERROR_ACCESS_DENIED);
                    }
                    return RegUnLoadKeyW(HKEY_USERS, mountName.c_str());
                }};
    }

    std::vector<std::wstring> loadedFiles;
    // What another process does in the mounted hive just before it comes off.
    std::function<void(const std::wstring& mountName)> beforeUnload;
    int unloadCalls = 0;
    int unloadsToRefuse = 0;
};

// The /AllUsers search of one PrinterShortCutUpdate, called member by member,
// with its hives mounted through WindowsLikeHives.
class HiveMount : public ScratchMachine {
  protected:
    void SetUp() override {
        ScratchMachine::SetUp();
        AttachLog(&update_);
        update_.InitPrinterList();
        update_.allUsers = true;
        update_.hiveCalls = hives_.Calls();
    }

    // A signed-out user's profile, listed, whose hive file holds the models.
    std::wstring SignedOutUser(int relativeId, const std::vector<PrinterTableRow>& models) {
        const std::wstring sid = TestSid(relativeId);
        WriteHiveFile(HiveOf(sid), models);
        ListProfileIn(sid);
        return sid;
    }

    WindowsLikeHives hives_;
    PrinterShortCutUpdate update_;
};

TEST_F(HiveMount, HiveFileThatIsNotThereIsNeverHandedToTheLoad) {
    InstallForMachine(kRow[1]);
    const std::wstring noHive = TestSid(1001);
    ListProfileIn(noHive);
    const std::wstring folderHive = TestSid(1002);
    CreateFolders(HiveOf(folderHive)); // a folder where the file should be
    ListProfileIn(folderHive);
    const std::wstring holder = SignedOutUser(1003, {kRow[1]});

    update_.ReadUserProfiles();

    EXPECT_EQ(LogText({NotReadLine(noHive, HiveOf(noHive), ERROR_FILE_NOT_FOUND),
                       NotReadLine(folderHive, HiveOf(folderHive), 336), // a directory
                       ProfilesReadLine(2)}),
              AttachedLog());
    EXPECT_EQ(std::vector<std::wstring>{HiveOf(holder)}, hives_.loadedFiles);
    EXPECT_FALSE(FileExists(HiveOf(noHive))) << "a hive file was created";
}

// A signed-out user's hive file is checked through its handle before the load
// opens it by path: one that a link leads to, that has a second name, or that
// another account owns is never mounted, and the profile is not searched
// whole. What Wine cannot show (a reparse tag, another owner) is answered
// through the calls that ask.
struct UnsafeHive {
    const char* name;
    // Makes the profile's hive file unsafe; gives the reason the log names, or
    // an empty string where this platform cannot make it.
    std::function<std::wstring(const std::wstring& hiveFile, HiveCalls* calls)> make;
};

const UnsafeHive kUnsafeHives[] = {
    {"FileOfTwoNames",
     [](const std::wstring& hiveFile, HiveCalls*) {
         const std::wstring other = hiveFile + L".other name";
         EXPECT_TRUE(CreateHardLinkW(other.c_str(), hiveFile.c_str(), nullptr));
         return std::wstring(L"File With 2 Names");
     }},
    {"FileAReparsePoint",
     [](const std::wstring& hiveFile, HiveCalls* calls) {
         calls->trust.attributeTag = [hiveFile](HANDLE file, const std::wstring& path,
                                                FILE_ATTRIBUTE_TAG_INFO* info) {
             const BOOL read = WindowsFileTrustCalls().attributeTag(file, path, info);
             if (path == hiveFile) {
                 info->FileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
                 info->ReparseTag = IO_REPARSE_TAG_SYMLINK;
             }
             return read;
         };
         return std::wstring(L"Reparse Point");
     }},
    {"FileOwnedByAnotherUser",
     [](const std::wstring& hiveFile, HiveCalls* calls) {
         calls->trust.security = [hiveFile](HANDLE file, const std::wstring& path,
                                            UniqueLocalMemory* descriptor) {
             if (path != hiveFile) {
                 return WindowsFileTrustCalls().security(file, path, descriptor);
             }
             PSECURITY_DESCRIPTOR raw = nullptr;
             ConvertStringSecurityDescriptorToSecurityDescriptorW(
                 L"O:S-1-5-21-1-2-3-2002D:(A;;FA;;;SY)", SDDL_REVISION_1, &raw, nullptr);
             descriptor->reset(raw);
             return static_cast<DWORD>(ERROR_SUCCESS);
         };
         return std::wstring(L"Owned By S-1-5-21-1-2-3-2002");
     }},
    {"ProfileFolderReachedThroughALink",
     [](const std::wstring& hiveFile, HiveCalls*) {
         const std::wstring folder = hiveFile.substr(0, hiveFile.rfind(L'\\'));
         const std::wstring real = folder + L" real";
         EXPECT_TRUE(MoveFileW(folder.c_str(), real.c_str()));
         return LinkFolder(folder, real) ? std::wstring(L"Reached Through A Link") : std::wstring();
     }},
};

class UnsafeHiveFile : public HiveMount, public testing::WithParamInterface<UnsafeHive> {
  protected:
    void TearDown() override {
        const std::wstring folder = HiveOf(sid_).substr(0, HiveOf(sid_).rfind(L'\\'));
        const DWORD attributes = GetFileAttributesW(folder.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            UnlinkFolder(folder);
        }
        HiveMount::TearDown();
    }

    std::wstring sid_ = TestSid(1001);
};

TEST_P(UnsafeHiveFile, IsNeverMountedAndTheProfileIsNotSearchedWhole) {
    InstallForMachine(kRow[1]);
    SignedOutUser(1001, {kRow[1]});
    const std::wstring reason = GetParam().make(HiveOf(sid_), &update_.hiveCalls);
    if (reason.empty()) {
        ASSERT_FALSE(UnderWine()) << "Wine makes every one of these links";
        GTEST_SKIP() << "only Wine makes a Unix link; the reparse point case covers Windows' links";
    }

    update_.ReadUserProfiles();

    EXPECT_EQ(
        LogText({L"  !! User Profile Not Read:" + sid_ + L", " + HiveOf(sid_) + L", " + reason,
                 ProfilesReadLine(1)}),
        AttachedLog());
    EXPECT_TRUE(hives_.loadedFiles.empty()) << "the hive was mounted";
    EXPECT_EQ(std::vector<std::wstring>{}, update_.NotSetUpModels())
        << "a model the search did not find there counts as set up for nobody";
}

INSTANTIATE_TEST_SUITE_P(, UnsafeHiveFile, testing::ValuesIn(kUnsafeHives),
                         [](const testing::TestParamInfo<UnsafeHive>& info) {
                             return info.param.name;
                         });

TEST_F(HiveMount, EachProfileIsMountedOnceForAllTheModelsItIsSearchedFor) {
    for (int row : {0, 1, 2, 3}) {
        InstallForMachine(kRow[row]);
    }
    const std::wstring first = SignedOutUser(1001, {kRow[0], kRow[1]});
    const std::wstring second = SignedOutUser(1002, {kRow[1]});
    const std::wstring third = SignedOutUser(1003, {kRow[2]});
    // kRow[3] is in no profile, so every one is read.

    update_.ReadUserProfiles();
    for (int row : {0, 1, 2, 3}) {
        update_.IsPrinterInstalled(kRow[row].printerName, kRow[row].productGuid);
    }

    EXPECT_EQ((std::vector<std::wstring>{HiveOf(first), HiveOf(second), HiveOf(third)}),
              hives_.loadedFiles);
    EXPECT_EQ(3, hives_.unloadCalls);
    EXPECT_EQ(LogText({ProfilesReadLine(4), InstalledLine(kRow[0]), kRegistryCheckLine,
                       UserProfileLine(first), InstalledLine(kRow[1]), kRegistryCheckLine,
                       UserProfileLine(first), UserProfileLine(second), InstalledLine(kRow[2]),
                       kRegistryCheckLine, UserProfileLine(third)}),
              AttachedLog());
}

// Services that walk HKEY_USERS may write into a hive the search has mounted,
// holding a key there so that the first unload is refused: a profile written
// to meanwhile is not remembered as lacking the key, so the next search mounts
// it again, and the search is not complete: the model it did not find there
// may be there now, so no model is named as set up for nobody.
TEST_F(HiveMount, HiveWrittenToWhileMountedIsNotRemembered) {
    InstallForMachine(kRow[1]);
    const std::wstring writtenTo = SignedOutUser(1001, {});
    const std::wstring untouched = SignedOutUser(1002, {kRow[5]});
    hives_.unloadsToRefuse = 1;
    hives_.beforeUnload = [&](const std::wstring& mountName) {
        if (hives_.unloadsToRefuse > 0) {
            UniqueHKey key;
            CreateKey(HKEY_USERS, mountName + L"\\Software\\Orvex\\" + kRow[1].printerName, &key);
        }
    };

    update_.ReadUserProfiles();

    const SearchMemory memory = SearchMemory::Load({writtenTo, untouched});
    EXPECT_EQ(nullptr, memory.Recall(writtenTo));
    EXPECT_NE(nullptr, memory.Recall(untouched));
    EXPECT_EQ(std::vector<std::wstring>{}, update_.NotSetUpModels());
}

TEST_F(HiveMount, RefusedUnloadIsTriedAgainUntilTheHiveComesOff) {
    InstallForMachine(kRow[1]);
    SignedOutUser(1001, {kRow[1]});
    hives_.unloadsToRefuse = 2;
    const std::vector<std::wstring> usersBefore = HkeyUsersNames();

    update_.ReadUserProfiles();

    EXPECT_EQ(LogText({ProfilesReadLine(2)}), AttachedLog());
    EXPECT_EQ(3, hives_.unloadCalls);
    EXPECT_EQ(usersBefore, HkeyUsersNames()) << "nothing is left mounted";
}

// Also for what an earlier copy left: both give up within the bound, report
// where the hive stays, and mount nothing more.
TEST_F(HiveMount, HiveThatStaysMountedIsReportedAndNoOtherIsMounted) {
    InstallForMachine(kRow[1]);
    const std::wstring leftover = L"TamrelShortCutUpdate-" + std::to_wstring(EndedProcessId());
    WriteHiveFile(HiveOf(TestSid(1000)), {});
    MountHive(leftover, HiveOf(TestSid(1000)));
    const std::wstring stuck = SignedOutUser(1001, {});
    SignedOutUser(1002, {kRow[1]});
    hives_.unloadsToRefuse = INT_MAX;
    const std::wstring mount =
        L"HKEY_USERS\\TamrelShortCutUpdate-" + std::to_wstring(GetCurrentProcessId());

    const ULONGLONG start = GetTickCount64();
    update_.ReadUserProfiles();
    const ULONGLONG elapsed = GetTickCount64() - start;

    EXPECT_EQ(LogText({L"  !! Leftover Hive Not Unloaded:HKEY_USERS\\" + leftover + L", error 5",
                       L"  !! User Profile Not Unloaded:" + stuck + L", " + mount + L", error 5",
                       ProfilesReadLine(2)}),
              AttachedLog());
    EXPECT_EQ(std::vector<std::wstring>{HiveOf(stuck)}, hives_.loadedFiles);
    EXPECT_EQ(2 * kUnloadAttempts, hives_.unloadCalls);
    const ULONGLONG pauses = 2ull * (kUnloadAttempts - 1) * kUnloadPauseMs;
    EXPECT_GE(elapsed, pauses - 100) << "it gave up without waiting";
    EXPECT_LT(elapsed, pauses + 2000) << "it waited longer than its bound";
    EXPECT_TRUE(IsUnderHkeyUsers(leftover));
}

} // namespace

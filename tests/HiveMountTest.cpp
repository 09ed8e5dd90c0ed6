#include "tests/support/ExpectedLog.h"
#include "tests/support/ScratchMachine.h"

#include <climits>

#include "profiles/LoadedHive.h"
#include "profiles/SearchMemory.h"
#include "tests/support/ScratchKeys.h"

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

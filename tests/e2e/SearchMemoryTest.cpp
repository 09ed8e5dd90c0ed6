#include "tests/support/ExpectedLog.h"
#include "tests/support/MountTrace.h"
#include "tests/support/ScratchMachine.h"

#include "base/UniqueHKey.h"
#include "tests/support/ScratchKeys.h"

namespace {

const PrinterTableRow* const kRow = kPrinterTable;
const std::wstring kMemoryKey = L"SOFTWARE\\TamrelShortCutUpdate\\SearchedProfiles";

std::wstring ProfilesUnchangedLine(int count) {
    return L"  Checking All User Profiles, Profiles Unchanged Since Last Search:" +
           std::to_wstring(count);
}

// The tool's memory of one profile, as stored; type REG_NONE when there is none.
RegistryValue MemoryEntry(const std::wstring& sid) {
    RegistryValue value;
    UniqueHKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMemoryKey.c_str(), 0, KEY_READ | KEY_WOW64_64KEY,
                      key.put()) != ERROR_SUCCESS) {
        return value;
    }
    DWORD size = 0;
    if (RegQueryValueExW(key.get(), sid.c_str(), nullptr, &value.type, nullptr, &size) !=
        ERROR_SUCCESS) {
        return value;
    }
    value.data.resize(size);
    RegQueryValueExW(key.get(), sid.c_str(), nullptr, &value.type, value.data.data(), &size);
    return value;
}

void WriteMemoryEntry(const std::wstring& sid, const RegistryValue& value) {
    UniqueHKey key;
    CreateKey(HKEY_LOCAL_MACHINE, kMemoryKey, &key);
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueExW(key.get(), sid.c_str(), 0, value.type, value.data.data(),
                             static_cast<DWORD>(value.data.size())));
}

// Where the runs' mounts can be counted: only then is a count checked.
#define EXPECT_MOUNTS(expected)                                                                    \
    if (!countsMounts_) {                                                                          \
    } else                                                                                         \
        EXPECT_EQ(expected, mounts_)
#define ASSERT_MOUNTS(expected)                                                                    \
    if (!countsMounts_) {                                                                          \
    } else                                                                                         \
        ASSERT_EQ(expected, mounts_)

// A machine with one model installed for the machine that no profile holds,
// and three users who are not signed in. Each run's mounts are read from
// Wine's trace of RegLoadKeyW where CTest sends it to a file. Elsewhere (on
// Windows, in the pilot kit) nothing counts them: the logs' counts of
// profiles read and unchanged, the memory and the patch are checked, and the
// test says in its XML result that the mounts were not counted.
class SearchMemory : public EachToolBuild {
  protected:
    void SetUp() override {
        EachToolBuild::SetUp();
        countsMounts_ = MountTrace::IsAvailable();
        if (countsMounts_) {
            trace_.Start();
        } else {
            RecordProperty("checked_in_part",
                           "the tool's hive mounts were not counted: that needs Wine's relay "
                           "trace, which CTest sends to the file TAMREL_WINE_STDERR names; the "
                           "logs' counts of profiles read and unchanged, the memory and the "
                           "patch were checked");
        }
        InstallForMachine(kModel);
        CreateBothShortCuts(kModel);
        for (const std::wstring& sid : {a_, b_, c_}) {
            WriteHiveFile(HiveOf(sid), {});
            ListProfileIn(sid);
        }
    }
    void TearDown() override {
        if (countsMounts_) {
            trace_.Stop();
        }
        EachToolBuild::TearDown();
    }

    // An /AllUsers run; mounts_ holds the hive files it mounted.
    ToolRun RunAllUsers() {
        const ToolRun run = StartTool(
            GetParam(), {TempFolder(), WorkFolder(), L"/AllUsers",
                         countsMounts_ ? MountTrace::Environment() : std::vector<std::wstring>{}});
        if (countsMounts_) {
            mounts_ = trace_.TakeMounts();
        }
        return run;
    }

    std::vector<std::wstring> Hives(std::initializer_list<std::wstring> sids) {
        std::vector<std::wstring> hives;
        for (const std::wstring& sid : sids) {
            hives.push_back(HiveOf(sid));
        }
        return hives;
    }

    // The first run mounts every signed-out profile and finds nothing.
    void SearchEveryProfileOnce() {
        const ToolRun first = RunAllUsers();
        ASSERT_EQ(1u, first.exitCode);
        ASSERT_EQ(LogText({kStartLine, ProfilesReadLine(4), kFailedLine}), first.log)
            << "the running account's hive, in place, and the three hive files";
        ASSERT_MOUNTS(Hives({a_, b_, c_}));
    }

    const PrinterTableRow& kModel = kRow[1];
    const std::wstring a_ = TestSid(1001), b_ = TestSid(1002), c_ = TestSid(1003);
    bool countsMounts_ = false;
    MountTrace trace_;
    std::vector<std::wstring> mounts_;
};

TEST_P(SearchMemory, ProfilesSearchedBeforeAndUnchangedSinceAreNotMountedAgain) {
    SearchEveryProfileOnce();
    const RegistryValue memoryOfA = MemoryEntry(a_);
    EXPECT_EQ(static_cast<DWORD>(REG_BINARY), memoryOfA.type);

    const ToolRun undo = StartTool(GetParam(), {TempFolder(), WorkFolder(), L"/Undo", {}});
    EXPECT_EQ(0u, undo.exitCode);
    EXPECT_EQ(memoryOfA, MemoryEntry(a_)) << "/Undo leaves the memory alone";

    const ToolRun second = RunAllUsers();

    EXPECT_EQ(1u, second.exitCode);
    EXPECT_EQ(LogText({kStartLine, ProfilesReadLine(1), ProfilesUnchangedLine(3), kFailedLine}),
              second.log);
    EXPECT_MOUNTS(std::vector<std::wstring>{});
}

TEST_P(SearchMemory, OnlyTheProfileWhoseTransactionLogChangedIsMountedAgain) {
    SearchEveryProfileOnce();
    WriteFileBytes(HiveOf(b_) + L".LOG1", std::string(512, 'x')); // Windows writes there first

    const ToolRun second = RunAllUsers();

    EXPECT_EQ(LogText({kStartLine, ProfilesReadLine(2), ProfilesUnchangedLine(2), kFailedLine}),
              second.log);
    EXPECT_MOUNTS(Hives({b_}));

    RunAllUsers();
    EXPECT_MOUNTS(std::vector<std::wstring>{}) << "searched again, and remembered again";
}

// A user signs in and sets the software up: their hive file changes.
TEST_P(SearchMemory, UserWhoSetsTheSoftwareUpIsMountedAndPatched) {
    SearchEveryProfileOnce();
    WriteHiveFile(HiveOf(c_), {kModel});

    const ToolRun second = RunAllUsers();

    EXPECT_EQ(0u, second.exitCode);
    std::vector<std::wstring> expected = {kStartLine, ProfilesReadLine(2),
                                          ProfilesUnchangedLine(2)};
    Append(&expected, PatchedLines(kModel, {c_}));
    expected.push_back(kCompletedLine);
    EXPECT_EQ(LogText(expected), second.log);
    EXPECT_MOUNTS(Hives({c_}));
    EXPECT_TRUE(HasPatchFlag(kModel));

    // Taken back: the model is looked for again, and found where it was found,
    // since a profile holding a key is never remembered as not holding it.
    ASSERT_EQ(0u, StartTool(GetParam(), {TempFolder(), WorkFolder(), L"/Undo", {}}).exitCode);
    const ToolRun third = RunAllUsers();

    EXPECT_EQ(0u, third.exitCode);
    EXPECT_MOUNTS(Hives({c_}));
    EXPECT_TRUE(HasPatchFlag(kModel));
}

TEST_P(SearchMemory, ModelInstalledLaterIsSearchedForOnceInEveryProfile) {
    SearchEveryProfileOnce();
    InstallForMachine(kRow[4]);

    RunAllUsers();
    EXPECT_MOUNTS(Hives({a_, b_, c_})) << "no profile was searched for that key yet";

    const ToolRun third = RunAllUsers();
    EXPECT_MOUNTS(std::vector<std::wstring>{});
    EXPECT_EQ(LogText({kStartLine, ProfilesReadLine(1), ProfilesUnchangedLine(3), kFailedLine}),
              third.log);
}

// A restored or copied hive file keeps its size and last-write time, but not
// its file ID or change time.
TEST_P(SearchMemory, HiveReplacedByACopyWithTheSameSizeAndTimeIsSearchedAgain) {
    SearchEveryProfileOnce();
    const std::wstring hive = HiveOf(b_);
    WIN32_FILE_ATTRIBUTE_DATA before;
    ASSERT_TRUE(GetFileAttributesExW(hive.c_str(), GetFileExInfoStandard, &before));
    ASSERT_TRUE(CopyFileW(hive.c_str(), (hive + L".copy").c_str(), FALSE));
    ASSERT_TRUE(MoveFileExW((hive + L".copy").c_str(), hive.c_str(), MOVEFILE_REPLACE_EXISTING));
    HANDLE file = CreateFileW(hive.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &before.ftLastWriteTime));
    CloseHandle(file);
    WIN32_FILE_ATTRIBUTE_DATA after;
    ASSERT_TRUE(GetFileAttributesExW(hive.c_str(), GetFileExInfoStandard, &after));
    ASSERT_EQ(before.nFileSizeLow, after.nFileSizeLow);
    ASSERT_EQ(0, CompareFileTime(&before.ftLastWriteTime, &after.ftLastWriteTime));

    RunAllUsers();

    EXPECT_MOUNTS(Hives({b_}));
}

TEST_P(SearchMemory, ProfileRemovedFromTheProfileListLosesItsEntry) {
    SearchEveryProfileOnce();
    DeleteKeyTree(HKEY_LOCAL_MACHINE,
                  L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + c_);

    RunAllUsers();

    EXPECT_MOUNTS(std::vector<std::wstring>{});
    EXPECT_EQ(static_cast<DWORD>(REG_NONE), MemoryEntry(c_).type);
    EXPECT_EQ(static_cast<DWORD>(REG_BINARY), MemoryEntry(a_).type);
    EXPECT_EQ(static_cast<DWORD>(REG_BINARY), MemoryEntry(b_).type);
}

// An entry that is not the tool's layout is never trusted, and is replaced by
// the search it causes.
TEST_P(SearchMemory, DamagedEntryMeansASearchAndIsReplaced) {
    SearchEveryProfileOnce();
    RegistryValue cut = MemoryEntry(a_);
    cut.data.resize(cut.data.size() - 1);
    WriteMemoryEntry(a_, cut);
    RegistryValue wrongType = MemoryEntry(b_);
    wrongType.type = REG_NONE;
    WriteMemoryEntry(b_, wrongType);

    RunAllUsers();
    EXPECT_MOUNTS(Hives({a_, b_}));

    RunAllUsers();
    EXPECT_MOUNTS(std::vector<std::wstring>{});
}

INSTANTIATE_TEST_SUITE_P(, SearchMemory, testing::ValuesIn(kToolBuilds), ToolBuildName);

} // namespace

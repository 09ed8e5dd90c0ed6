#include "tests/support/ExpectedLog.h"
#include "tests/support/ScratchMachine.h"

namespace {

const PrinterTableRow* const kRow = kPrinterTable;

// A machine with users in every state a fleet's machines show: signed in
// (hive loaded), signed out (hive only a file), profiles that cannot be read,
// and a profile Windows could not load, kept as a .bak entry.
class AllUsers : public EachToolBuild {
  protected:
    void SetUp() override {
        EachToolBuild::SetUp();
        signedIn_ = TestSid(1001);
        signedOut_ = TestSid(1002);
        noHive_ = TestSid(1003);
        damaged_ = TestSid(1004);
        failed_ = TestSid(1005) + L".bak";
    }

    // Every hive file of the machine, with its bytes.
    std::vector<std::pair<std::wstring, std::string>> HiveFiles() {
        std::vector<std::pair<std::wstring, std::string>> files;
        for (const std::wstring& name : {signedIn_, signedOut_, damaged_, failed_}) {
            files.emplace_back(HiveOf(name), FileBytes(HiveOf(name)));
        }
        return files;
    }

    std::wstring signedIn_, signedOut_, noHive_, damaged_, failed_;
};

TEST_P(AllUsers, ModelSetUpForAnyUserOfTheMachineIsPatched) {
    for (int row = 0; row <= 6; ++row) {
        InstallForMachine(kRow[row]);
    }
    for (int row = 0; row < kPrinterCount; ++row) {
        CreateBothShortCuts(kRow[row]);
    }
    InstallForUser(kRow[6]); // the account the tool runs as
    SetUpInLoadedHive(signedIn_, {kRow[0], kRow[2]});
    ListProfileIn(signedIn_);
    // A copy of the signed-in user's hive file that is older than the hive in
    // memory: a loaded hive must be read where it is, never from its file.
    WriteHiveFile(HiveOf(signedIn_), {kRow[4]});
    WriteHiveFile(HiveOf(signedOut_), {kRow[1], kRow[2], kRow[7]});
    ListProfileIn(signedOut_);
    ListProfileIn(noHive_);
    WriteFileBytes(HiveOf(damaged_), "this is not a registry hive\r\n");
    ListProfileIn(damaged_);
    WriteHiveFile(HiveOf(failed_), {kRow[3]});
    ListProfileIn(failed_);
    const std::vector<std::wstring> usersBefore = HkeyUsersNames();
    const auto hivesBefore = HiveFiles();

    const ToolRun run = RunTool(L"/AllUsers");

    // 3, 4 and 5 are found in no profile, so every profile is read, and the
    // failed profile is named. The damaged and the failed profile could not
    // be read, and may hold them: the run cannot call them done (a profile
    // without a hive file holds nothing).
    EXPECT_EQ(4u, run.exitCode);
    std::vector<std::wstring> expected = {
        kStartLine,
        NotReadLine(noHive_, HiveOf(noHive_), ERROR_FILE_NOT_FOUND),
        NotReadLine(damaged_, HiveOf(damaged_), ERROR_NOT_REGISTRY_FILE),
        FailedStateLine(failed_, HiveOf(failed_)),
        ProfilesReadLine(3), // the running account's, the signed-in and the signed-out user's
    };
    Append(&expected, PatchedLines(kRow[0], {signedIn_}));
    Append(&expected, PatchedLines(kRow[1], {signedOut_}));
    Append(&expected, PatchedLines(kRow[2], {signedIn_, signedOut_}));
    for (int row = 3; row <= 5; ++row) {
        expected.push_back(UndecidedLine(kRow[row], {damaged_, failed_}));
    }
    Append(&expected, PatchedLines(kRow[6], {kRunningUserSid}));
    expected.push_back(kIncompleteLine);
    EXPECT_EQ(LogText(expected), run.log);

    for (int row : {0, 1, 2, 6}) {
        EXPECT_TRUE(HasPatchFlag(kRow[row])) << row;
        EXPECT_EQ(PatchedShortCut(), ShortCutAt(DesktopLink(kRow[row]))) << row;
    }
    // 3: only in the failed profile; 4: only in the old file of a loaded hive;
    // 5: set up for nobody; 7: set up for a user, not installed on the machine.
    for (int row : {3, 4, 5, 7}) {
        RegistryValue flag;
        EXPECT_FALSE(ReadFlag(kRow[row], &flag)) << row;
        EXPECT_EQ(TypicalShortCut(), ShortCutAt(DesktopLink(kRow[row]))) << row;
    }
    EXPECT_EQ(usersBefore, HkeyUsersNames()) << "HKEY_USERS ends as it began";
    EXPECT_EQ(hivesBefore, HiveFiles()) << "no hive file is written to";
    EXPECT_FALSE(FileExists(HiveOf(noHive_))) << "no hive file is created";
}

TEST_P(AllUsers, SwitchAmongOtherArgumentsIsFoundAndWithoutItTheRunIsAsAlways) {
    InstallForMachine(kRow[1]);
    WriteHiveFile(HiveOf(signedOut_), {kRow[1]});
    ListProfileIn(signedOut_);

    const ToolRun without = RunTool(L"/S /quiet");

    EXPECT_EQ(1u, without.exitCode);
    EXPECT_EQ(LogText({kStartLine, kFailedLine}), without.log);
    RegistryValue flag;
    EXPECT_FALSE(ReadFlag(kRow[1], &flag));

    const ToolRun with = RunTool(L"/S -allusers /quiet");

    EXPECT_EQ(0u, with.exitCode);
    const std::vector<std::wstring> lines = LogLines(with.log);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(ProfilesReadLine(2), lines[1]);
    EXPECT_EQ(UserProfileLine(signedOut_), lines[4]);
    EXPECT_TRUE(HasPatchFlag(kRow[1]));
}

// Two copies started at once run one after the other: the first patches, and
// the second, once it has the lock, finds nothing left to look for. Neither
// may leave a hive behind.
TEST_P(AllUsers, TwoCopiesStartedAtOnceRunOneAfterTheOther) {
    InstallForMachine(kRow[1]);
    CreateBothShortCuts(kRow[1]);
    WriteHiveFile(HiveOf(signedOut_), {kRow[1]});
    ListProfileIn(signedOut_);
    const std::vector<std::wstring> usersBefore = HkeyUsersNames();
    const std::string hiveBefore = FileBytes(HiveOf(signedOut_));
    const std::wstring secondTemp = TempFolder() + L"second\\";
    CreateFolders(secondTemp);

    const std::vector<ToolRun> runs =
        StartToolsAtOnce(GetParam(), {{TempFolder(), WorkFolder(), L"/AllUsers", {}},
                                      {secondTemp, WorkFolder(), L"/AllUsers", {}}});

    const ToolRun& first = runs[0].exitCode == 0 ? runs[0] : runs[1];
    const ToolRun& second = runs[0].exitCode == 0 ? runs[1] : runs[0];
    EXPECT_EQ(0u, first.exitCode);
    EXPECT_EQ(1u, second.exitCode);
    std::vector<std::wstring> patched = {kStartLine, ProfilesReadLine(2)};
    Append(&patched, PatchedLines(kRow[1], {signedOut_}));
    patched.push_back(kCompletedLine);
    EXPECT_EQ(LogText(patched), first.log);
    EXPECT_EQ(LogText({kStartLine, ProfilesReadLine(0), kFailedLine}), second.log);
    EXPECT_TRUE(HasPatchFlag(kRow[1]));
    EXPECT_EQ(PatchedShortCut(), ShortCutAt(DesktopLink(kRow[1])));
    EXPECT_EQ(usersBefore, HkeyUsersNames());
    EXPECT_EQ(hiveBefore, FileBytes(HiveOf(signedOut_)));
}

// A copy killed while a user's hive was mounted leaves the mount behind; the
// next run removes it, but never the mount of a copy that still runs.
TEST_P(AllUsers, LeftoverOfACopyThatNoLongerRunsIsUnloaded) {
    WriteHiveFile(HiveOf(signedOut_), {});
    WriteHiveFile(HiveOf(signedIn_), {});
    const std::wstring leftover = L"TamrelShortCutUpdate-" + std::to_wstring(EndedProcessId());
    const std::wstring running = L"TamrelShortCutUpdate-" + std::to_wstring(GetCurrentProcessId());
    MountHive(leftover, HiveOf(signedOut_));
    MountHive(running, HiveOf(signedIn_));

    const ToolRun run = RunTool(L"/AllUsers");

    EXPECT_EQ(1u, run.exitCode);
    EXPECT_EQ(LogText({kStartLine, L"  !! Leftover Hive Unloaded:HKEY_USERS\\" + leftover,
                       ProfilesReadLine(0), kFailedLine}),
              run.log);
    EXPECT_FALSE(IsUnderHkeyUsers(leftover));
    EXPECT_TRUE(IsUnderHkeyUsers(running));
}

INSTANTIATE_TEST_SUITE_P(, AllUsers, testing::ValuesIn(kToolBuilds), ToolBuildName);

// Where one model's per-user key is, among the profiles of the machine below.
enum class KeyIn { LoadedHive, FirstSignedOutProfile, LastSignedOutProfile };

struct MachineState {
    const char* name;
    bool installed; // for the machine
    bool flagged;
    KeyIn keyIn;
    // What the run must show.
    int profilesRead;
    bool brokenProfilesReported;
    bool patched;
};

// A user's hive is mounted only while a model that can be patched has not been
// found: one table row a state of the machine, each run by both executables.
class TouchRule : public ScratchMachine,
                  public testing::WithParamInterface<std::tuple<MachineState, ToolBuild>> {
  protected:
    void SetUp() override {
        ScratchMachine::SetUp();
        SetUpInLoadedHive(signedIn_, {});
        for (const std::wstring& name : {signedIn_, first_, noHive_, damaged_, last_, failed_}) {
            ListProfileIn(name);
        }
        WriteFileBytes(HiveOf(damaged_), "this is not a registry hive\r\n");
    }

    // The profile that holds the key; every other hive file holds no model,
    // but the failed profile, which holds it too.
    std::wstring SetUpKey(KeyIn keyIn) {
        const std::wstring holder = keyIn == KeyIn::LoadedHive              ? signedIn_
                                    : keyIn == KeyIn::FirstSignedOutProfile ? first_
                                                                            : last_;
        for (const std::wstring& name : {first_, last_, failed_}) {
            WriteHiveFile(HiveOf(name), {});
        }
        if (holder == signedIn_) {
            SetUpInLoadedHive(signedIn_, {kModel});
        } else {
            WriteHiveFile(HiveOf(holder), {kModel});
        }
        WriteHiveFile(HiveOf(failed_), {kModel});
        return holder;
    }

    std::vector<std::pair<std::wstring, std::string>> HiveFiles() {
        std::vector<std::pair<std::wstring, std::string>> files;
        for (const std::wstring& name : {first_, damaged_, last_, failed_}) {
            files.emplace_back(HiveOf(name), FileBytes(HiveOf(name)));
        }
        return files;
    }

    const PrinterTableRow& kModel = kRow[1];
    const std::wstring signedIn_ = TestSid(1001), first_ = TestSid(1002), noHive_ = TestSid(1003),
                       damaged_ = TestSid(1004), last_ = TestSid(1005),
                       failed_ = TestSid(1006) + L".bak";
};

TEST_P(TouchRule, HivesAreMountedOnlyUntilEveryModelToPatchIsFound) {
    const MachineState& state = std::get<0>(GetParam());
    if (state.installed) {
        InstallForMachine(kModel);
    }
    if (state.flagged) {
        WriteFlag(kModel, 1);
    }
    CreateBothShortCuts(kModel);
    const std::wstring holder = SetUpKey(state.keyIn);
    const std::vector<std::wstring> usersBefore = HkeyUsersNames();
    const auto hivesBefore = HiveFiles();

    const ToolRun run =
        ScratchMachine::RunTool(std::get<1>(GetParam()), TempFolder(), L"/AllUsers");

    std::vector<std::wstring> expected = {kStartLine};
    if (state.brokenProfilesReported) {
        expected.push_back(NotReadLine(noHive_, HiveOf(noHive_), ERROR_FILE_NOT_FOUND));
        expected.push_back(NotReadLine(damaged_, HiveOf(damaged_), ERROR_NOT_REGISTRY_FILE));
    }
    expected.push_back(ProfilesReadLine(state.profilesRead));
    if (state.patched) {
        Append(&expected, PatchedLines(kModel, {holder}));
    }
    expected.push_back(state.patched ? kCompletedLine : kFailedLine);
    EXPECT_EQ(LogText(expected), run.log);
    EXPECT_EQ(state.patched ? 0u : 1u, run.exitCode);
    EXPECT_EQ(state.patched || state.flagged, HasPatchFlag(kModel));
    EXPECT_EQ(state.patched ? PatchedShortCut() : TypicalShortCut(),
              ShortCutAt(DesktopLink(kModel)));
    EXPECT_EQ(usersBefore, HkeyUsersNames());
    EXPECT_EQ(hivesBefore, HiveFiles());
    EXPECT_FALSE(FileExists(HiveOf(noHive_)));
}

// Read in place: the running account's hive, then the signed-in user's; then
// the hive files of the signed-out users, in the order ProfileList gives.
const MachineState kMachineStates[] = {
    {"NothingInstalled", false, false, KeyIn::FirstSignedOutProfile, 0, false, false},
    {"EverythingFlagged", true, true, KeyIn::FirstSignedOutProfile, 0, false, false},
    {"KeyOnlyInALoadedHive", true, false, KeyIn::LoadedHive, 2, false, true},
    {"KeyInTheFirstSignedOutProfile", true, false, KeyIn::FirstSignedOutProfile, 3, false, true},
    {"KeyInTheLastSignedOutProfile", true, false, KeyIn::LastSignedOutProfile, 4, true, true},
};

INSTANTIATE_TEST_SUITE_P(
    , TouchRule,
    testing::Combine(testing::ValuesIn(kMachineStates), testing::ValuesIn(kToolBuilds)),
    [](const testing::TestParamInfo<std::tuple<MachineState, ToolBuild>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

} // namespace

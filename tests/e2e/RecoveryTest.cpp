#include "tests/support/ExpectedLog.h"
#include "tests/support/ScratchMachine.h"

#include <functional>

// Every run heals what a cut or failed run of the tool left beside any of the
// models' shortcuts, before it judges a single model: here for a model that is
// flagged, installed for the machine and set up for no user, which no model's
// pass would ever reach again.
namespace {

const PrinterTableRow& kModel = kPrinterTable[1];
const std::wstring kUndoCompletedLine = L"  Tamrel ShortCut Update undo Completed SuccessFully...";
const std::wstring kIncompleteLine = L"  Tamrel ShortCut Update patch incomplete, run again";

std::wstring Desktop() {
    return ScratchMachine::DesktopLink(kModel);
}

// What a cut or failed run left at the desktop shortcut's names, and the lines
// the next run's recovery writes for it.
std::vector<std::wstring> Joined(std::vector<std::wstring> first,
                                 const std::vector<std::wstring>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

struct LeftState {
    const char* name;
    std::function<void(const std::wstring& link, const std::wstring& victim)> make;
    std::function<std::vector<std::wstring>(const std::wstring& link)> lines;
    bool victimBesideTheBackup; // a hard link at the backup name: only that name goes
};

const LeftState kLeftStates[] = {
    {"CutBetweenReplaceFilesRenames",
     [](const std::wstring& link, const std::wstring&) {
         ASSERT_TRUE(MoveFileW(link.c_str(), (link + L".TamrelBackup").c_str()));
     },
     [](const std::wstring& link) { return std::vector<std::wstring>{PutBackLine(link)}; }, false},
    {"ReplaceFileFailedWith1177",
     [](const std::wstring& link, const std::wstring&) {
         ASSERT_TRUE(MoveFileW(link.c_str(), (link + L".TamrelBackup").c_str()));
         WriteFileBytes(link + L".TamrelNew", std::string("L\0\0\0\x01\x14", 6));
     },
     [](const std::wstring& link) {
         return std::vector<std::wstring>{PutBackLine(link),
                                          LeftoverRemovedLine(link + L".TamrelNew")};
     },
     false},
    {"NewFileBesideTheShortCut",
     [](const std::wstring& link, const std::wstring&) {
         WriteFileBytes(link + L".TamrelNew", std::string("L\0\0\0", 4));
     },
     [](const std::wstring& link) {
         return std::vector<std::wstring>{LeftoverRemovedLine(link + L".TamrelNew")};
     },
     false},
    {"BackupBesideTheShortCut",
     [](const std::wstring& link, const std::wstring&) {
         WriteFileBytes(link + L".TamrelBackup", FileBytes(link));
     },
     [](const std::wstring& link) {
         return std::vector<std::wstring>{LeftoverRemovedLine(link + L".TamrelBackup")};
     },
     false},
    // Someone else's file, hard-linked at the backup name while nothing has
    // the shortcut's: it is no backup the tool made, and only that name goes.
    {"HardLinkAtTheBackupName",
     [](const std::wstring& link, const std::wstring& victim) {
         ASSERT_TRUE(DeleteFileW(link.c_str()));
         ASSERT_TRUE(CreateHardLinkW((link + L".TamrelBackup").c_str(), victim.c_str(), nullptr));
     },
     [](const std::wstring& link) {
         return std::vector<std::wstring>{LeftoverRemovedLine(link + L".TamrelBackup")};
     },
     true},
};

struct RunMode {
    const char* name;
    const wchar_t* arguments;
    DWORD exitCode;
    std::vector<std::wstring> (*after)(); // the lines after the recovery's
};

const RunMode kRuns[] = {
    {"Plain", L"", 1, [] { return std::vector<std::wstring>{kFailedLine}; }},
    {"FleetRun", L"/AllUsers", 1,
     [] {
         return std::vector<std::wstring>{ProfilesReadLine(0), kFailedLine};
     }},
};

class RecoveryFirst
    : public ScratchMachine,
      public testing::WithParamInterface<std::tuple<LeftState, RunMode, ToolBuild>> {
  protected:
    void SetUp() override {
        ScratchMachine::SetUp();
        InstallForMachine(kModel);
        WriteFlag(kModel, 1);
        CreateShortCut(Desktop(), WithArguments(L"/tray"));
        victim_ = TempFolder() + L"someone else's.dat";
        WriteFileBytes(victim_, victimBytes_);
    }

    std::wstring victim_;
    const std::string victimBytes_ = "a file of someone else's";
};

TEST_P(RecoveryFirst, EveryRunHealsWhatACutLeftBeforeItJudgesAModel) {
    const LeftState& state = std::get<0>(GetParam());
    const RunMode& run = std::get<1>(GetParam());
    state.make(Desktop(), victim_);

    const ToolRun done = RunTool(std::get<2>(GetParam()), TempFolder(), run.arguments);

    EXPECT_EQ(run.exitCode, done.exitCode);
    EXPECT_EQ(LogText(Joined(Joined({kStartLine}, state.lines(Desktop())), run.after())), done.log);
    if (state.victimBesideTheBackup) {
        EXPECT_FALSE(FileExists(Desktop()));
        EXPECT_EQ(victimBytes_, FileBytes(victim_));
        EXPECT_EQ(1u, NameCount(victim_));
    } else {
        EXPECT_EQ(WithArguments(L"/tray"), ShortCutAt(Desktop()));
    }
    EXPECT_FALSE(FileExists(Desktop() + L".TamrelNew"));
    EXPECT_FALSE(FileExists(Desktop() + L".TamrelBackup"));
    EXPECT_TRUE(HasPatchFlag(kModel));

    // Nothing is left to recover: the next run's log is what it always was.
    const ToolRun next = RunTool(std::get<2>(GetParam()), TempFolder(), run.arguments);
    EXPECT_EQ(LogText(Joined({kStartLine}, run.after())), next.log);
}

INSTANTIATE_TEST_SUITE_P(
    , RecoveryFirst,
    testing::Combine(testing::ValuesIn(kLeftStates), testing::ValuesIn(kRuns),
                     testing::ValuesIn(kToolBuilds)),
    [](const testing::TestParamInfo<std::tuple<LeftState, RunMode, ToolBuild>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name +
               "_" + std::get<2>(info.param).name;
    });

// A backup that cannot be moved back: /AllUsers says the run is not done
// (exit 4) and LastRun names it, /Undo exits 2, and a plain run keeps its
// exit code. The next run, once the file is free, puts it back.
class RecoveryRefused : public EachToolBuild {
  protected:
    void SetUp() override {
        EachToolBuild::SetUp();
        InstallForMachine(kModel);
        WriteFlag(kModel, 1);
        CreateShortCut(Desktop(), WithArguments(L"/tray"));
    }
};

TEST_P(RecoveryRefused, BackupThatCannotBePutBackIsAFailureInEveryMode) {
    const std::wstring notPutBack = NotPutBackLine(Desktop(), ERROR_SHARING_VIOLATION);
    struct {
        const wchar_t* arguments;
        DWORD exitCode;
        std::vector<std::wstring> lines;
    } const runs[] = {
        {L"/AllUsers", 4, {kStartLine, notPutBack, ProfilesReadLine(0), kIncompleteLine}},
        {L"", 1, {kStartLine, notPutBack, kFailedLine}},
    };
    for (const auto& expected : runs) {
        const ToolRun run = RunWithBackupHeld(Desktop(), expected.arguments);
        EXPECT_EQ(expected.exitCode, run.exitCode) << testing::PrintToString(expected.arguments);
        EXPECT_EQ(LogText(expected.lines), run.log);
        EXPECT_FALSE(FileExists(Desktop())) << "a held backup was put back";
        ASSERT_TRUE(MoveFileW((Desktop() + L".TamrelBackup").c_str(), Desktop().c_str()));
    }
    RegistryValue problems;
    ASSERT_TRUE(
        ReadMachineValue(L"SOFTWARE\\TamrelShortCutUpdate\\LastRun", L"Problems", &problems));
    const std::wstring named = notPutBack.substr(2) + L'\0' + L'\0';
    EXPECT_EQ(named, std::wstring(reinterpret_cast<const wchar_t*>(problems.data.data()),
                                  problems.data.size() / sizeof(wchar_t)));

    const ToolRun undo = RunWithBackupHeld(Desktop(), L"/Undo");
    EXPECT_EQ(2u, undo.exitCode);
    const std::vector<std::wstring> lines = LogLines(undo.log);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(notPutBack, lines[1]) << "the recovery's line comes before the models'";

    const ToolRun healed = RunTool(L"");
    EXPECT_EQ(1u, healed.exitCode);
    EXPECT_EQ(LogText({kStartLine, PutBackLine(Desktop()), kFailedLine}), healed.log);
    EXPECT_EQ(WithArguments(L"/tray"), ShortCutAt(Desktop()));
}

INSTANTIATE_TEST_SUITE_P(, RecoveryRefused, testing::ValuesIn(kToolBuilds), ToolBuildName);

} // namespace

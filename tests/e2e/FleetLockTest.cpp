#include "tests/support/ExpectedLog.h"
#include "tests/support/LockPlants.h"
#include "tests/support/ScratchMachine.h"

#include <algorithm>

#include "app/RunLock.h"

namespace {

const PrinterTableRow* const kRow = kPrinterTable;

// The real executables against the real lock, with a test in the part of the
// copy that holds it.
class FleetLock : public EachToolBuild {
  protected:
    void SetUp() override {
        EachToolBuild::SetUp();
        Install(kRow[2]);
        CreateBothShortCuts(kRow[2]);
    }

    ToolRun RunWithShortWait(const std::wstring& arguments) {
        return StartTool(GetParam(),
                         {TempFolder(), WorkFolder(), arguments, {L"TAMREL_RUN_LOCK_WAIT_MS=500"}});
    }

    void ExpectNothingChanged() {
        EXPECT_FALSE(MachineKeyExists(FlagKeyPath(kRow[2]), kView64));
        EXPECT_FALSE(MachineKeyExists(L"SOFTWARE\\TamrelShortCutUpdate\\LastRun", kView64));
        EXPECT_EQ(TypicalShortCut(), ShortCutAt(DesktopLink(kRow[2])));
        EXPECT_EQ(TypicalShortCut(), ShortCutAt(ProgramGroupLink(kRow[2])));
    }
};

// Every run, the plain one too: a plain run that patched between an /Undo's
// put-back and its removal of the records would leave a patch no /Undo can
// take back.
const wchar_t* const kEveryRun[] = {L"", L"/AllUsers", L"/Undo"};

TEST_P(FleetLock, EveryRunWaitsForACopyThatHoldsItThenGivesUpWithoutALog) {
    const RunLock held(WindowsRunLockCalls(), 0);
    ASSERT_EQ(RunLock::State::Held, held.state());
    for (const wchar_t* arguments : kEveryRun) {
        const ULONGLONG start = GetTickCount64();
        const ToolRun run = RunWithShortWait(arguments);
        EXPECT_GE(GetTickCount64() - start, 450u) << "it did not wait";
        EXPECT_EQ(1618u, run.exitCode) << testing::PrintToString(arguments);
        EXPECT_FALSE(run.logExists) << "the copy that holds the lock holds the log";
        ExpectNothingChanged();
    }
}

// Two plain copies started at once, each with its own temporary folder: the
// second waits for the first, then does its work and writes its own log.
TEST_P(FleetLock, TwoPlainRunsStartedAtOnceRunOneAfterTheOtherEachWithItsLog) {
    const std::wstring secondTemp = TempFolder() + L"second\\";
    CreateFolders(secondTemp);

    const std::vector<ToolRun> runs = StartToolsAtOnce(
        GetParam(), {{TempFolder(), WorkFolder(), L"", {}}, {secondTemp, WorkFolder(), L"", {}}});

    const ToolRun& first = runs[0].exitCode == 0 ? runs[0] : runs[1];
    const ToolRun& second = runs[0].exitCode == 0 ? runs[1] : runs[0];
    EXPECT_EQ(0u, first.exitCode);
    EXPECT_EQ(1u, second.exitCode);
    std::vector<std::wstring> patched = {kStartLine};
    Append(&patched, PatchedLines(kRow[2]));
    patched.push_back(kCompletedLine);
    EXPECT_EQ(LogText(patched), first.log);
    EXPECT_EQ(LogText({kStartLine, InstalledLine(kRow[2]), kRegistryCheckLine, kFailedLine}),
              second.log);
    EXPECT_TRUE(HasPatchFlag(kRow[2]));
    EXPECT_EQ(PatchedShortCut(), ShortCutAt(DesktopLink(kRow[2])));
}

// 2.0.0's lock: one that a copy of 2.0.0 holds is waited for, so that the two
// versions never run at once while one replaces the other; one that a copy
// left when it died is taken.
TEST_P(FleetLock, EarlierVersionsLockHeldByItsCopyIsWaitedFor) {
    const UniqueHandle earlier = EarlierVersionsLock(kEarlierRunLockName);
    ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(earlier.get(), 0));

    const ToolRun run = RunWithShortWait(L"/AllUsers");

    ReleaseMutex(earlier.get());
    EXPECT_EQ(1618u, run.exitCode);
    EXPECT_FALSE(run.logExists);
    ExpectNothingChanged();
}

TEST_P(FleetLock, EarlierVersionsLockOfACopyThatDiedIsTaken) {
    UniqueHandle abandoned = AbandonedLock(kEarlierRunLockName);

    const ToolRun run = RunWithShortWait(L"/AllUsers");

    abandoned.reset();
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_TRUE(HasPatchFlag(kRow[2]));
}

// A process of any user holding a mutex of 2.0.0's lock's name stops no run:
// each does its work and writes its log as if it were not there.
TEST_P(FleetLock, MutexOfTheEarlierNameMadeByAStandardUserStopsNoRun) {
    const UniqueHandle squatted = SquatLock(kEarlierRunLockName);
    const struct {
        const wchar_t* arguments;
        DWORD exitCode;
    } runs[] = {{L"", 0}, {L"/AllUsers", 1}, {L"/Undo", 0}};
    for (const auto& expected : runs) {
        const ToolRun run = RunWithShortWait(expected.arguments);
        EXPECT_EQ(expected.exitCode, run.exitCode) << testing::PrintToString(expected.arguments);
        const std::vector<std::wstring> lines = LogLines(run.log);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(kStartLine, lines[0]);
        EXPECT_EQ(std::wstring::npos, run.log.find(L"Run Lock")) << testing::PrintToString(run.log);
    }
}

// The uninstall and a startup script's patch at the same time, and a user's
// plain run beside them: both patches wait for the whole /Undo, which they
// would otherwise meet halfway through a model, then run one after the other.
TEST_P(FleetLock, PatchesStartedWhileAnUndoIsFrozenWaitForItAndEveryModelEndsWhole) {
    for (const PrinterTableRow& printer : kPrinterTable) {
        Install(printer);
        CreateShortCut(DesktopLink(printer), WithArguments(L"/tray"));
        CreateShortCut(ProgramGroupLink(printer), WithArguments(L"/tray"));
    }
    ASSERT_EQ(0u, RunTool(L"/AllUsers").exitCode);
    const std::wstring patchTemp = TempFolder() + L"patch\\";
    const std::wstring plainTemp = TempFolder() + L"plain\\";
    CreateFolders(patchTemp);
    CreateFolders(plainTemp);

    RunningTool undo(GetParam(), {TempFolder(), WorkFolder(), L"/Undo", {}});
    ASSERT_TRUE(undo.Started());
    while (HasPatchFlag(kRow[0]) && !undo.HasEnded()) {
        Sleep(1); // until it has taken back the first model
    }
    undo.Freeze();
    ASSERT_FALSE(undo.HasEnded()) << "/Undo ended before it could be frozen";
    ASSERT_TRUE(HasPatchFlag(kRow[7])) << "/Undo was frozen too late";
    // Under Wine a frozen copy also stalls another copy's start, lock or no
    // lock; copies that give up on the lock while the first is still frozen
    // show that it is the lock they waited for.
    for (const wchar_t* arguments : {L"/AllUsers", L""}) {
        RunningTool impatient(
            GetParam(), {patchTemp, WorkFolder(), arguments, {L"TAMREL_RUN_LOCK_WAIT_MS=1000"}});
        EXPECT_TRUE(impatient.WaitForEnd(15000))
            << "a copy that did not get the lock did not give up: "
            << testing::PrintToString(arguments);
        const ToolRun refused = impatient.Finish();
        EXPECT_EQ(1618u, refused.exitCode) << testing::PrintToString(arguments);
        EXPECT_FALSE(refused.logExists) << testing::PrintToString(arguments);
    }
    RunningTool patch(GetParam(), {patchTemp, WorkFolder(), L"/AllUsers", {}});
    RunningTool plain(GetParam(), {plainTemp, WorkFolder(), L"", {}});
    const bool patchEndedMeanwhile = patch.WaitForEnd(3000);
    const bool plainEndedMeanwhile = plain.WaitForEnd(0);
    undo.Thaw();
    const ToolRun undone = undo.Finish();
    const ToolRun patched = patch.Finish();
    const ToolRun plainPatched = plain.Finish();

    EXPECT_FALSE(patchEndedMeanwhile) << "the /AllUsers patch ran while /Undo held the lock";
    EXPECT_FALSE(plainEndedMeanwhile) << "the plain patch ran while /Undo held the lock";
    EXPECT_EQ(0u, undone.exitCode);
    // Whichever got the lock first patched every model; the other found none.
    std::vector<DWORD> patchExitCodes = {patched.exitCode, plainPatched.exitCode};
    std::sort(patchExitCodes.begin(), patchExitCodes.end());
    EXPECT_EQ((std::vector<DWORD>{0, 1}), patchExitCodes);
    for (const PrinterTableRow& printer : kPrinterTable) {
        EXPECT_TRUE(HasPatchFlag(printer)) << printer.printerName;
        for (const wchar_t* name :
             {L"PreviousArgumentsDesktop", L"PreviousArgumentsProgramGroup"}) {
            RegistryValue record;
            EXPECT_TRUE(ReadPatchRunValue(printer, name, &record)) << printer.printerName;
            EXPECT_EQ(StringValue(L"/tray"), record) << printer.printerName;
        }
        EXPECT_EQ(PatchedShortCut(), ShortCutAt(DesktopLink(printer)));
        EXPECT_EQ(PatchedShortCut(), ShortCutAt(ProgramGroupLink(printer)));
    }
}

INSTANTIATE_TEST_SUITE_P(, FleetLock, testing::ValuesIn(kToolBuilds), ToolBuildName);

} // namespace

#include "tests/support/ExpectedLog.h"
#include "tests/support/ScratchMachine.h"

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <thread>

#include "app/RunLock.h"
#include "profiles/EnabledPrivileges.h"

namespace {

const PrinterTableRow* const kRow = kPrinterTable;
// A name of the member tests' own, so that they never meet a real run.
const wchar_t* const kTestLockName = L"Global\\TamrelShortCutUpdate.LockTest";
// A standard user's SID, of no account of this machine.
const wchar_t* const kStandardUser = L"S-1-5-21-1-2-3-1001";

// Makes the named mutex as a standard user's process could, owned by that user
// and open to everyone. Windows lets a process set another owner only with
// SeRestorePrivilege, which the administrator running the tests holds.
HANDLE SquatLock(const wchar_t* name) {
    const EnabledPrivileges restore({SE_RESTORE_NAME});
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const std::wstring sddl = std::wstring(L"O:") + kStandardUser + L"D:P(A;;GA;;;WD)";
    EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                     &descriptor, nullptr));
    SECURITY_ATTRIBUTES security = {sizeof security, descriptor, FALSE};
    const HANDLE mutex = CreateMutexW(&security, FALSE, name);
    EXPECT_NE(nullptr, mutex) << GetLastError();
    LocalFree(descriptor);
    return mutex;
}

struct AbandonedLockStart {
    const wchar_t* name;
    HANDLE mutex;
};

// Makes the lock as the tool does, takes it and ends without releasing it.
DWORD WINAPI TakeLockAndEnd(void* parameter) {
    auto* start = static_cast<AbandonedLockStart*>(parameter);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ConvertStringSecurityDescriptorToSecurityDescriptorW(kRunLockSecurity, SDDL_REVISION_1,
                                                         &descriptor, nullptr);
    SECURITY_ATTRIBUTES security = {sizeof security, descriptor, FALSE};
    start->mutex = CreateMutexExW(&security, start->name, 0, SYNCHRONIZE);
    LocalFree(descriptor);
    return WaitForSingleObject(start->mutex, 0);
}

// The lock as a copy that died leaves it: taken by a thread that ended
// without releasing it. The returned handle keeps it in being.
HANDLE AbandonedLock(const wchar_t* name) {
    AbandonedLockStart start = {name, nullptr};
    const HANDLE thread = CreateThread(nullptr, 0, TakeLockAndEnd, &start, 0, nullptr);
    EXPECT_NE(nullptr, thread);
    WaitForSingleObject(thread, INFINITE);
    DWORD taken = WAIT_FAILED;
    GetExitCodeThread(thread, &taken);
    CloseHandle(thread);
    EXPECT_EQ(WAIT_OBJECT_0, taken);
    return start.mutex;
}

RunLock::State StateSeenByAnotherThread(const wchar_t* name, DWORD waitMs) {
    RunLock::State state = RunLock::State::NotCreated;
    std::thread([&] { state = RunLock(WindowsRunLockCalls(), name, waitMs).state(); }).join();
    return state;
}

std::wstring SidText(PSID sid) {
    wchar_t* text = nullptr;
    EXPECT_TRUE(ConvertSidToStringSidW(sid, &text));
    const std::wstring result = text == nullptr ? L"" : text;
    LocalFree(text);
    return result;
}

TEST(RunLock, IsHeldByOneCopyAndTheNextGetsItOnceItGoes) {
    {
        const RunLock first(WindowsRunLockCalls(), kTestLockName, 0);
        ASSERT_EQ(RunLock::State::Held, first.state());
        const ULONGLONG start = GetTickCount64();
        EXPECT_EQ(RunLock::State::Busy, StateSeenByAnotherThread(kTestLockName, 300));
        EXPECT_GE(GetTickCount64() - start, 250u) << "it did not wait";
    }
    EXPECT_EQ(RunLock::State::Held, StateSeenByAnotherThread(kTestLockName, 0));
}

// Only SYSTEM and Administrators may open it, and Administrators own it.
TEST(RunLock, ItMakesOpensOnlyToSystemAndAdministrators) {
    const RunLock lock(WindowsRunLockCalls(), kTestLockName, 0);
    ASSERT_EQ(RunLock::State::Held, lock.state());
    const HANDLE mutex = OpenMutexW(READ_CONTROL, FALSE, kTestLockName);
    ASSERT_NE(nullptr, mutex);
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, GetSecurityInfo(mutex, SE_KERNEL_OBJECT,
                                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                             &owner, nullptr, &dacl, nullptr, &descriptor));
    EXPECT_EQ(L"S-1-5-32-544", SidText(owner));
    std::vector<std::wstring> allowed;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
        EXPECT_EQ(ACCESS_ALLOWED_ACE_TYPE, ace->Header.AceType);
        allowed.push_back(SidText(&ace->SidStart));
    }
    EXPECT_EQ((std::vector<std::wstring>{L"S-1-5-18", L"S-1-5-32-544"}), allowed);
    LocalFree(descriptor);
    CloseHandle(mutex);
}

TEST(RunLock, LockOfACopyThatDiedIsTaken) {
    const HANDLE abandoned = AbandonedLock(kTestLockName);
    ASSERT_NE(nullptr, abandoned);
    EXPECT_EQ(RunLock::State::Held, StateSeenByAnotherThread(kTestLockName, 0));
    CloseHandle(abandoned);
}

TEST(RunLock, LockMadeByAStandardUserIsNeverTakenNorWaitedFor) {
    const HANDLE squatted = SquatLock(kTestLockName);
    const ULONGLONG start = GetTickCount64();
    const RunLock lock(WindowsRunLockCalls(), kTestLockName, 5000);
    EXPECT_LT(GetTickCount64() - start, 2000u) << "it waited for a lock that is not the tool's";
    EXPECT_EQ(RunLock::State::Foreign, lock.state());
    EXPECT_EQ(kStandardUser, lock.owner());
    CloseHandle(squatted);
}

// What Windows answers where Wine cannot: Wine lets every process open a
// named mutex, whatever its security says.
struct RefusedCase {
    const char* name;
    DWORD error;
    RunLock::State state;
};

class RunLockRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(RunLockRefused, IsNotRunUnlocked) {
    int calls = 0;
    const RunLockCalls refusing = {[&](const wchar_t*, SECURITY_ATTRIBUTES*, DWORD) -> HANDLE {
        ++calls;
        SetLastError(GetParam().error);
        return nullptr;
    }};
    const RunLock lock(refusing, kTestLockName, 0);
    EXPECT_EQ(1, calls);
    EXPECT_EQ(GetParam().state, lock.state());
    EXPECT_EQ(GetParam().error, lock.error());
    EXPECT_EQ(L"", lock.owner());
}

INSTANTIATE_TEST_SUITE_P(
    , RunLockRefused,
    testing::Values(RefusedCase{"SecurityShutsAdministratorsOut", ERROR_ACCESS_DENIED,
                                RunLock::State::Foreign},
                    RefusedCase{"OwnerNotAllowed", ERROR_INVALID_OWNER, RunLock::State::NotCreated},
                    RefusedCase{"NameTakenByAnotherKindOfObject", ERROR_INVALID_HANDLE,
                                RunLock::State::NotCreated}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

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
    const RunLock held(WindowsRunLockCalls(), kRunLockName, 0);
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

TEST_P(FleetLock, LockOfACopyThatDiedIsTaken) {
    const HANDLE abandoned = AbandonedLock(kRunLockName);

    const ToolRun run = RunWithShortWait(L"/AllUsers");

    CloseHandle(abandoned);
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_TRUE(HasPatchFlag(kRow[2]));
}

TEST_P(FleetLock, LockMadeByAStandardUserStopsTheRunWithALineThatNamesThem) {
    const HANDLE squatted = SquatLock(kRunLockName);
    for (const wchar_t* arguments : kEveryRun) {
        const ToolRun run = RunWithShortWait(arguments);
        EXPECT_EQ(1618u, run.exitCode) << testing::PrintToString(arguments);
        EXPECT_EQ(LogText({kStartLine, std::wstring(L"  !! Run Lock Made By Another Account:") +
                                           kStandardUser}),
                  run.log);
        ExpectNothingChanged();
    }
    CloseHandle(squatted);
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

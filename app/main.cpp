#include <windows.h>

#include "app/CommandLine.h"
#include "app/PrinterShortCutUpdate.h"
#include "app/ProcessHardening.h"
#include "app/RunLock.h"
#include "log/LogMessages.h"
#include "log/PatchLog.h"

namespace {

// Runs the patch once; the exit code tells deployment tools whether any model
// was patched (0) or none needed it or could be found (1).
int PatchOnce(bool allUsers) {
    PrinterShortCutUpdate update;
    update.InitPrinterList();
    update.allUsers = allUsers;
    const bool patched = update.Run();
    WriteLog(patched ? kPatchCompleted : kPatchFailed, &update.logFile);
    return patched ? 0 : 1;
}

// Puts back what the patch replaced. None of its exit codes is 1, which the
// patch run's administrators count as success: 0 nothing of the patch is
// left, 2 a later /Undo can finish what is left, 3 what is left cannot be
// restored by any /Undo.
int UndoOnce() {
    PrinterShortCutUpdate update;
    update.InitPrinterList();
    const UndoState state = update.Undo();
    switch (state) {
    case UndoState::Done:
        WriteLog(kUndoCompleted, &update.logFile);
        return 0;
    case UndoState::ArgumentsUnknown:
        WriteLog(kUndoArgumentsUnknown, &update.logFile);
        return 3;
    case UndoState::Unfinished:
        break;
    }
    WriteLog(kUndoUnfinished, &update.logFile);
    return 2;
}

// A lock someone else made, or none at all: the run does nothing, and says
// why in a log of its own, since no other copy of the tool holds the log.
// A copy that only waited too long writes nothing: the copy that holds the
// lock holds the log too.
void ReportLockNotTaken(const RunLock& lock) {
    HANDLE logFile = INVALID_HANDLE_VALUE;
    OpenLog(kLogFileName, &logFile);
    WriteLog(kLogStarted, &logFile);
    if (lock.state() == RunLock::State::Foreign) {
        const std::wstring owner = lock.owner().empty() ? L"unknown" : lock.owner();
        WriteLog(kRunLockForeign + owner +
                     (lock.error() == ERROR_SUCCESS ? L"" : ErrorText(lock.error())),
                 &logFile);
    } else {
        WriteLog(kRunLockNotTaken + ErrorText(lock.error()), &logFile);
    }
    if (logFile != INVALID_HANDLE_VALUE) {
        CloseHandle(logFile);
    }
}

// /AllUsers and /Undo, the runs of deployment tools, run one at a time; the
// lock is held until the last log line is written.
int FleetRunOnce(const Options& options) {
    const RunLock lock(WindowsRunLockCalls(), kRunLockName, RunLockWait());
    switch (lock.state()) {
    case RunLock::State::Held:
        return options.undo ? UndoOnce() : PatchOnce(true);
    case RunLock::State::Busy:
        return kRunLockExitCode;
    case RunLock::State::Foreign:
    case RunLock::State::NotCreated:
        break;
    }
    ReportLockNotTaken(lock);
    return kRunLockExitCode;
}

} // namespace

// Silent: no window, no prompt. The options are /AllUsers, which looks for the
// models' per-user keys in every user profile, and /Undo, which takes the
// patch back (and needs no profile, so /AllUsers changes nothing for it).
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    HardenProcess();
    const Options options = ReadOptions(GetCommandLineW());
    if (!options.undo && !options.allUsers) {
        return PatchOnce(false); // a plain run takes no lock
    }
    return FleetRunOnce(options);
}

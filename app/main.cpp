#include <windows.h>

#include "app/CommandLine.h"
#include "app/PrinterShortCutUpdate.h"
#include "app/ProcessHardening.h"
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

} // namespace

// Silent: no window, no prompt. The options are /AllUsers, which looks for the
// models' per-user keys in every user profile, and /Undo, which takes the
// patch back (and needs no profile, so /AllUsers changes nothing for it).
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    HardenProcess();
    const Options options = ReadOptions(GetCommandLineW());
    return options.undo ? UndoOnce() : PatchOnce(options.allUsers);
}

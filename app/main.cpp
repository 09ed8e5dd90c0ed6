#include <windows.h>

#include "app/CommandLine.h"
#include "app/PrinterShortCutUpdate.h"
#include "app/ProcessHardening.h"
#include "log/LogMessages.h"
#include "log/PatchLog.h"

// Runs the patch once, silently; the exit code tells deployment tools whether
// any model was patched (0) or none needed it or could be found (1). The one
// option, /AllUsers, looks for the models' per-user keys in every user profile.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    HardenProcess();
    bool patched = false;
    {
        PrinterShortCutUpdate update;
        update.InitPrinterList();
        update.allUsers = HasAllUsersSwitch(GetCommandLineW());
        patched = update.Run();
        WriteLog(patched ? kPatchCompleted : kPatchFailed, &update.logFile);
    }
    return patched ? 0 : 1;
}

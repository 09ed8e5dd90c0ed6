#include "app/PrinterShortCutUpdate.h"
#include "app/ShortCutPaths.h"
#include "log/LogMessages.h"
#include "log/PatchLog.h"
#include "shortcut/ShortCutChange.h"
#include "shortcut/ShortCutFiles.h"

namespace {

std::wstring StepLine(const RecoveryStep& step) {
    switch (step.kind) {
    case RecoveryStep::Kind::PutBack:
        return kShortCutPutBack + step.path;
    case RecoveryStep::Kind::NotPutBack:
        return kShortCutNotPutBack + step.path + ErrorText(step.error);
    case RecoveryStep::Kind::Removed:
        return kLeftoverRemoved + step.path;
    case RecoveryStep::Kind::NotRemoved:
        break;
    }
    return kLeftoverNotRemoved + step.path + ErrorText(step.error);
}

// Whether a cut or failed run may have left one of the tool's names beside the shortcut. Asked
// by path, and only to pass over a location where neither name is there, which is nearly every
// location on nearly every run: whatever is done at a location still goes through its checked
// folders and names, and a name this cannot rule out counts as there.
bool MayHoldLeftovers(const ShortCutLocation& link) {
    for (const std::wstring& name : {BackupShortCutPath(link.path), NewShortCutPath(link.path)}) {
        WIN32_FILE_ATTRIBUTE_DATA data = {};
        if (GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data) ||
            !IsMissingError(GetLastError())) {
            return true;
        }
    }
    return false;
}

} // namespace

// Every run heals what its own cut or failed runs left, not only for the
// models it patches: a flagged model, or one no profile holds any more, would
// otherwise keep its shortcut under the backup name for good. A folder that
// is missing holds nothing to recover, and one that fails its checks is left
// alone and unlogged here: the model's own pass reports it when it patches.
bool PrinterShortCutUpdate::RecoverShortCuts() {
    bool allPutBack = true;
    for (const PrinterDetails& printer : printers) {
        for (const ShortCutLocation& link : {DesktopShortCutPath(printer.printerName),
                                             ProgramGroupShortCutPath(printer.printerName)}) {
            if (!link.folderFound) {
                continue; // never opened: the path would point at the root of the current drive
            }
            if (!MayHoldLeftovers(link)) {
                continue;
            }
            const ShortCutRecovery recovered = RecoverShortCut(link, trustCalls, replaceCalls);
            for (const RecoveryStep& step : recovered.recovery.steps) {
                Log(StepLine(step));
            }
            allPutBack = allPutBack && recovered.recovery.putBackError == ERROR_SUCCESS;
        }
    }
    return allPutBack;
}

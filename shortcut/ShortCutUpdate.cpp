#include "shortcut/ShortCutUpdate.h"

#include "app/PrinterShortCutUpdate.h"
#include "log/LogMessages.h"
#include "log/PatchLog.h"
#include "shortcut/ShortCutChange.h"

namespace {

// The patch's decision: the arguments the shortcut carries are kept for
// /Undo first; a shortcut whose arguments could not be kept is left as it is.
ArgumentsDecision KeepThenPatch(const KeepArguments& keepPrevious, const std::wstring& previous) {
    const LONG kept = keepPrevious(previous); // the macro below reads its argument twice
    if (kept != ERROR_SUCCESS) {
        return ArgumentsDecision::DeclineWith(HRESULT_FROM_WIN32(kept));
    }
    return ArgumentsDecision::WriteArguments(kStartArgument);
}

} // namespace

// Patches one shortcut and logs the patch's lines for it; S_OK once it is saved, else a failure.
// The shortcut is not changed unless the old arguments were kept, on disk, and no check found
// the path unsafe. A backup a cut run left that cannot be put back is a failure, never a missing
// shortcut. Anything at the name that is no shell link the object can load is logged as not
// found, as the object itself would report it.
HRESULT PrinterShortCutUpdate::UpdateShortCut(const ShortCutLocation& link,
                                              const KeepArguments& keepPrevious) {
    const std::wstring& linkPath = link.path;
    Log(kShortCutPath + linkPath);
    StayInApartment();
    const ChangeOutcome outcome = ChangeShortCutArguments(
        link, [&](const std::wstring& current) { return KeepThenPatch(keepPrevious, current); },
        trustCalls, replaceCalls);
    switch (outcome.result) {
    case ChangeResult::Saved:
        Log(kArgumentAdded);
        return outcome.hr;
    case ChangeResult::NotSafe:
        return ReportPathNotSafe(outcome.refusal);
    case ChangeResult::NotPutBack:
        ReportShortCutNotPutBack(linkPath, outcome.putBackError);
        return outcome.hr;
    case ChangeResult::ShellLinkNotCreated:
        Log(kComInitializationFailed);
        Log(kShortCutNotFound + linkPath);
        return outcome.hr;
    case ChangeResult::FoldersMissing:
    case ChangeResult::Missing:
    case ChangeResult::NotShellLink:
    case ChangeResult::Unreadable:
    case ChangeResult::NotLoaded:
        Log(kShortCutNotFound + linkPath);
        return outcome.hr;
    case ChangeResult::ArgumentsNotRead:
    case ChangeResult::Declined:
        // Arguments that cannot be read cannot be kept either.
        Log(kArgumentsNotRecorded + linkPath);
        return outcome.hr;
    case ChangeResult::SaveFailed:
        Log(kShortCutSaveFailed + linkPath);
        ReportShortCutNotPutBack(linkPath, outcome.putBackError);
        return outcome.hr;
    case ChangeResult::ComNotEntered:
    case ChangeResult::NotSerialized:
    case ChangeResult::Left:
        break;
    }
    return FAILED(outcome.hr) ? outcome.hr : E_UNEXPECTED;
}

// The original then lies under the backup name, where the next run finds it
// and tries again; the log names that file, since nothing has the shortcut's.
void PrinterShortCutUpdate::ReportShortCutNotPutBack(const std::wstring& linkPath, DWORD error) {
    if (error != ERROR_SUCCESS) {
        Log(kShortCutNotPutBack + BackupShortCutPath(linkPath) + ErrorText(error));
    }
}

HRESULT PrinterShortCutUpdate::ReportPathNotSafe(const Refusal& refusal) {
    Log(kShortCutPathNotSafe + refusal.path + L", " + refusal.reason);
    return kPathNotSafe;
}

HRESULT PrinterShortCutUpdate::ReportUnreachableShortCut(const std::wstring& linkPath) {
    Log(kShortCutPath + linkPath);
    Log(kShortCutNotFound + linkPath);
    return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

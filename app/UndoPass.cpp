#include <algorithm>

#include "app/PrinterShortCutUpdate.h"
#include "app/ShortCutPaths.h"
#include "log/LogMessages.h"
#include "log/PatchLog.h"
#include "registry/CheckedKey.h"
#include "registry/RegistryPaths.h"
#include "shortcut/ShortCutRestore.h"

// One of a model's two shortcuts, with the record the patch kept for it.
struct ShortCutUndo {
    ShortCutLocation link;
    ShortCutPlace place;
    ArgumentRecord record;
};

namespace {

UndoState Worse(UndoState a, UndoState b) {
    return std::max(a, b);
}

bool IsRecorded(const ArgumentRecord& record) {
    return record.state != ArgumentRecord::State::Absent;
}

// A shortcut restored from such a record carries the patch's argument again,
// and only its record tells that nothing is left to undo in it.
bool RecordsThePatchsOwnArgument(const ArgumentRecord& record) {
    return record.state == ArgumentRecord::State::Valid && record.text == kStartArgument;
}

// A registry value as the log names it: its key, then its name.
std::wstring ValueText(const std::wstring& productGuid, const wchar_t* valueName) {
    return PatchFlagKeyPath(productGuid) + L", " + valueName;
}

} // namespace

// Machine-wide only: no per-user key is read and no user's hive is mounted,
// since what the patch changed, and what it kept, is all machine-wide.
UndoState PrinterShortCutUpdate::Undo() {
    OpenLog(kLogFileName, &logFile, logFileCalls);
    Log(kLogStarted);
    UndoState state = RecoverShortCuts() ? UndoState::Done : UndoState::Unfinished;
    for (const PrinterDetails& printer : printers) {
        state = Worse(state, UndoPrinter(printer));
    }
    return state;
}

// A model has something to undo when it carries the flag or any record; a
// flag of zero, or a value that is no flag, without records, is no patch.
// Once both shortcuts are done, the flag goes and then the records; otherwise
// the flag stays with the records still needed, so that a later /Undo can
// finish. Each shortcut is on disk before its record goes, and the flag goes
// before the records: a run cut at any point leaves a state that the next
// /Undo finishes.
UndoState PrinterShortCutUpdate::UndoPrinter(const PrinterDetails& printer) {
    const std::wstring& guid = printer.productGuid;
    const CheckedKey patchRun = OpenCheckedKey(PatchFlagKeyPath(guid), 0, keyTrustCalls);
    if (patchRun.result == CheckedKey::Result::Refused && patchRun.lastIsThere) {
        return RefuseRecords(printer, patchRun);
    }
    if (patchRun.result != CheckedKey::Result::Opened) {
        return UndoState::Done; // no PatchRun key: no flag and no record
    }
    const bool flagSet = ReadPatchFlag(patchRun.key.get()) != 0;
    const ShortCutUndo shortCuts[] = {
        {DesktopShortCutPath(printer.printerName), ShortCutPlace::Desktop,
         ReadPreviousArguments(patchRun.key.get(), ShortCutPlace::Desktop)},
        {ProgramGroupShortCutPath(printer.printerName), ShortCutPlace::ProgramGroup,
         ReadPreviousArguments(patchRun.key.get(), ShortCutPlace::ProgramGroup)},
    };
    if (!flagSet && !IsRecorded(shortCuts[0].record) && !IsRecorded(shortCuts[1].record)) {
        return UndoState::Done;
    }
    Log(kUndoPrinter + printer.printerName);
    UndoState done[2];
    for (int i = 0; i < 2; ++i) {
        Log(kShortCutPath + shortCuts[i].link.path);
        done[i] = RestoreOrLeave(shortCuts[i], guid, flagSet);
    }
    UndoState state = Worse(done[0], done[1]);
    if (state != UndoState::Done) {
        for (int i = 0; i < 2; ++i) {
            if (done[i] == UndoState::Done && !RecordsThePatchsOwnArgument(shortCuts[i].record)) {
                state = Worse(state, ForgetRecord(guid, shortCuts[i].place));
            }
        }
        Log(kRegistryFlagKept + PatchFlagKeyPath(guid));
        return state;
    }
    state = ForgetFlag(guid);
    if (state != UndoState::Done) {
        return state;
    }
    for (const ShortCutUndo& shortCut : shortCuts) {
        state = Worse(state, ForgetRecord(guid, shortCut.place));
    }
    RemovePatchRunKeyIfEmpty(guid);
    return state;
}

// Records that a standard user could have written are never written into the
// shortcuts that every user runs, nor is anything of the model removed: the
// model is left for an /Undo after the key's rights are set right.
UndoState PrinterShortCutUpdate::RefuseRecords(const PrinterDetails& printer,
                                               const CheckedKey& patchRun) {
    Log(kUndoPrinter + printer.printerName);
    Log(kRegistryKeyNotSafe + patchRun.refusedKey + L", " + patchRun.reason);
    Log(kRegistryFlagKept + PatchFlagKeyPath(printer.productGuid));
    return UndoState::Unfinished;
}

// Writes the one line that says what became of the shortcut.
UndoState PrinterShortCutUpdate::RestoreOrLeave(const ShortCutUndo& shortCut,
                                                const std::wstring& productGuid, bool flagSet) {
    const ArgumentRecord& record = shortCut.record;
    const std::wstring& path = shortCut.link.path;
    if (record.state == ArgumentRecord::State::Unreadable) {
        Log(kArgumentsNotReadable +
            ValueText(productGuid, PreviousArgumentsValueName(shortCut.place)) +
            ErrorText(record.error));
        // A record that is no text the tool wrote stays so; a query that
        // failed may succeed later.
        return record.error == ERROR_INVALID_DATA ? UndoState::ArgumentsUnknown
                                                  : UndoState::Unfinished;
    }
    const bool recorded = record.state == ArgumentRecord::State::Valid;
    if (!recorded && !flagSet) {
        Log(kNothingRecorded);
        return UndoState::Done;
    }
    // Never opened: the path would point at the root of the current drive.
    if (!shortCut.link.folderFound) {
        Log(kShortCutFolderNotFound + path);
        return UndoState::Unfinished;
    }
    StayInApartment();
    const RestoreOutcome outcome =
        RestoreShortCut(shortCut.link, recorded ? &record.text : nullptr, replaceCalls, trustCalls);
    switch (outcome.result) {
    case RestoreResult::Restored:
        Log(kArgumentsRestored);
        return UndoState::Done;
    case RestoreResult::CarriesOther:
        Log(kShortCutLeftAsItIs);
        return UndoState::Done;
    case RestoreResult::NotThere:
        Log(kShortCutNotThere);
        return UndoState::Done;
    case RestoreResult::CarriesPatchUnknown:
        Log(kArgumentsUnknown + path);
        return UndoState::ArgumentsUnknown;
    case RestoreResult::NotShellLink:
        Log(kShortCutNotShellLink + path);
        return UndoState::ArgumentsUnknown;
    case RestoreResult::NotLoadable:
        Log(kShortCutNotShellLink + path + HresultText(outcome.hr));
        return UndoState::ArgumentsUnknown;
    case RestoreResult::SaveFailed:
        Log(kShortCutSaveFailed + path);
        ReportShortCutNotPutBack(path, outcome.putBackError);
        return UndoState::Unfinished;
    case RestoreResult::NotPutBack:
        ReportShortCutNotPutBack(path, outcome.putBackError);
        return UndoState::Unfinished;
    case RestoreResult::NotSafe:
        ReportPathNotSafe(outcome.refusal);
        return UndoState::Unfinished;
    case RestoreResult::NotRead:
        break;
    }
    Log(kShortCutNotRead + path + HresultText(outcome.hr));
    return UndoState::Unfinished;
}

UndoState PrinterShortCutUpdate::ForgetRecord(const std::wstring& productGuid,
                                              ShortCutPlace place) {
    const LONG status = RemovePreviousArguments(productGuid, place);
    if (status == ERROR_SUCCESS) {
        return UndoState::Done;
    }
    Log(kValueNotRemoved + ValueText(productGuid, PreviousArgumentsValueName(place)) +
        ErrorText(status));
    return UndoState::Unfinished;
}

// Without the flag the model counts as not patched: the detection rule reports
// it removed, and a later patch run patches it again. The PatchRun key stays
// while the records are in it.
UndoState PrinterShortCutUpdate::ForgetFlag(const std::wstring& productGuid) {
    const LONG status = RemovePatchFlag(productGuid);
    if (status == ERROR_SUCCESS) {
        Log(kRegistryFlagRemoved + PatchFlagKeyPath(productGuid));
        return UndoState::Done;
    }
    Log(kValueNotRemoved + ValueText(productGuid, kPatchFlagValue) + ErrorText(status));
    return UndoState::Unfinished;
}

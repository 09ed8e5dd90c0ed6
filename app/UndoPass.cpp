#include <algorithm>

#include "app/PrinterShortCutUpdate.h"
#include "app/ShortCutPaths.h"
#include "log/LogMessages.h"
#include "log/PatchLog.h"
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
    WriteLog(kLogStarted, &logFile);
    UndoState state = UndoState::Done;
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
    const bool flagSet = IsPatchApplied(guid) != 0;
    const ShortCutUndo shortCuts[] = {
        {DesktopShortCutPath(printer.printerName), ShortCutPlace::Desktop,
         ReadPreviousArguments(guid, ShortCutPlace::Desktop)},
        {ProgramGroupShortCutPath(printer.printerName), ShortCutPlace::ProgramGroup,
         ReadPreviousArguments(guid, ShortCutPlace::ProgramGroup)},
    };
    if (!flagSet && !IsRecorded(shortCuts[0].record) && !IsRecorded(shortCuts[1].record)) {
        return UndoState::Done;
    }
    WriteLog(kUndoPrinter + printer.printerName, &logFile);
    UndoState done[2];
    for (int i = 0; i < 2; ++i) {
        WriteLog(kShortCutPath + shortCuts[i].link.path, &logFile);
        done[i] = RestoreOrLeave(shortCuts[i], guid, flagSet);
    }
    UndoState state = Worse(done[0], done[1]);
    if (state != UndoState::Done) {
        for (int i = 0; i < 2; ++i) {
            if (done[i] == UndoState::Done && !RecordsThePatchsOwnArgument(shortCuts[i].record)) {
                state = Worse(state, ForgetRecord(guid, shortCuts[i].place));
            }
        }
        WriteLog(kRegistryFlagKept + PatchFlagKeyPath(guid), &logFile);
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

// Writes the one line that says what became of the shortcut.
UndoState PrinterShortCutUpdate::RestoreOrLeave(const ShortCutUndo& shortCut,
                                                const std::wstring& productGuid, bool flagSet) {
    const ArgumentRecord& record = shortCut.record;
    const std::wstring& path = shortCut.link.path;
    if (record.state == ArgumentRecord::State::Unreadable) {
        WriteLog(kArgumentsNotReadable +
                     ValueText(productGuid, PreviousArgumentsValueName(shortCut.place)) +
                     ErrorText(record.error),
                 &logFile);
        // A record that is no text the tool wrote stays so; a query that
        // failed may succeed later.
        return record.error == ERROR_INVALID_DATA ? UndoState::ArgumentsUnknown
                                                  : UndoState::Unfinished;
    }
    const bool recorded = record.state == ArgumentRecord::State::Valid;
    if (!recorded && !flagSet) {
        WriteLog(kNothingRecorded, &logFile);
        return UndoState::Done;
    }
    // Never opened: the path would point at the root of the current drive.
    if (!shortCut.link.folderFound) {
        WriteLog(kShortCutFolderNotFound + path, &logFile);
        return UndoState::Unfinished;
    }
    const RestoreOutcome outcome =
        RestoreShortCut(path, recorded ? &record.text : nullptr, replaceCalls);
    switch (outcome.result) {
    case RestoreResult::Restored:
        WriteLog(kArgumentsRestored, &logFile);
        return UndoState::Done;
    case RestoreResult::CarriesOther:
        WriteLog(kShortCutLeftAsItIs, &logFile);
        return UndoState::Done;
    case RestoreResult::NotThere:
        WriteLog(kShortCutNotThere, &logFile);
        return UndoState::Done;
    case RestoreResult::CarriesPatchUnknown:
        WriteLog(kArgumentsUnknown + path, &logFile);
        return UndoState::ArgumentsUnknown;
    case RestoreResult::NotShellLink:
        WriteLog(kShortCutNotShellLink + path, &logFile);
        return UndoState::ArgumentsUnknown;
    case RestoreResult::SaveFailed:
        WriteLog(kShortCutSaveFailed + path, &logFile);
        return UndoState::Unfinished;
    case RestoreResult::NotRead:
        break;
    }
    WriteLog(kShortCutNotRead + path + HresultText(outcome.hr), &logFile);
    return UndoState::Unfinished;
}

UndoState PrinterShortCutUpdate::ForgetRecord(const std::wstring& productGuid,
                                              ShortCutPlace place) {
    const LONG status = RemovePreviousArguments(productGuid, place);
    if (status == ERROR_SUCCESS) {
        return UndoState::Done;
    }
    WriteLog(kValueNotRemoved + ValueText(productGuid, PreviousArgumentsValueName(place)) +
                 ErrorText(status),
             &logFile);
    return UndoState::Unfinished;
}

// Without the flag the model counts as not patched: the detection rule reports
// it removed, and a later patch run patches it again. The PatchRun key stays
// while the records are in it.
UndoState PrinterShortCutUpdate::ForgetFlag(const std::wstring& productGuid) {
    const LONG status = RemovePatchFlag(productGuid);
    if (status == ERROR_SUCCESS) {
        WriteLog(kRegistryFlagRemoved + PatchFlagKeyPath(productGuid), &logFile);
        return UndoState::Done;
    }
    WriteLog(kValueNotRemoved + ValueText(productGuid, kPatchFlagValue) + ErrorText(status),
             &logFile);
    return UndoState::Unfinished;
}

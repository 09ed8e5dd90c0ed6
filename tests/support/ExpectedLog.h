#pragma once

#include <string>
#include <vector>

#include "app/PrinterDetails.h"
#include "tests/support/ScratchMachine.h"

// The log lines the end-to-end tests expect, spelled out here rather than taken
// from the tool's own catalogue, so that a changed text in the tool shows.
inline const std::wstring kStartLine =
    L"  **********TamrelShortCutUpdate logging started************";
inline const std::wstring kCompletedLine =
    L"  Tamrel ShortCut Update patch Completed SuccessFully...";
inline const std::wstring kFailedLine = L"  Tamrel ShortCut Update patch failed";
inline const std::wstring kRegistryCheckLine = L"  Registr Check:    Success";
inline const std::wstring kFlagAddedLine = L"  Successfully added Registry Flag";
inline const std::wstring kArgumentAdded = L"  Succesfuly added the arguement";

inline std::wstring InstalledLine(const PrinterTableRow& printer) {
    return std::wstring(L"  Installed Printer: ") + printer.printerName;
}

inline std::wstring FlagPathLine(const PrinterTableRow& printer) {
    return std::wstring(L"  Registry Flag Path:SOFTWARE\\Orvex\\InstalledProducts\\") +
           printer.productGuid + L"\\PatchRun";
}

inline std::wstring PathLine(const std::wstring& path) {
    return L"  ShortCutPath:" + path;
}

// The shell-link object could not be reached on the run's thread.
inline const std::wstring kComFailedLine = L"  !! COM Initialization Failed";

inline std::wstring NotFoundLine(const std::wstring& path) {
    return L"  !! ShortCut Not Found:" + path;
}

inline std::wstring SaveFailedLine(const std::wstring& path) {
    return L"  !! ShortCut Save Failed:" + path;
}

// The original lies under its backup name, which could not be moved back.
inline std::wstring NotPutBackLine(const std::wstring& link, DWORD error) {
    return L"  !! ShortCut Not Put Back From Backup:" + link + L".TamrelBackup, error " +
           std::to_wstring(error);
}

// Before the first model's lines: what a run did with what a cut or failed
// run left beside a shortcut.
inline std::wstring PutBackLine(const std::wstring& link) {
    return L"  ShortCut Put Back From Backup:" + link + L".TamrelBackup";
}

inline std::wstring LeftoverRemovedLine(const std::wstring& path) {
    return L"  ShortCut Leftover Removed:" + path;
}

inline std::wstring LeftoverNotRemovedLine(const std::wstring& path, DWORD error) {
    return L"  !! ShortCut Leftover Not Removed:" + path + L", error " + std::to_wstring(error);
}

// /AllUsers only.
inline std::wstring ProfilesReadLine(int count) {
    return L"  Checking All User Profiles, Profiles Read:" + std::to_wstring(count);
}

inline std::wstring UserProfileLine(const std::wstring& sid) {
    return L"  User Profile:" + sid;
}

inline std::wstring NotReadLine(const std::wstring& sid, const std::wstring& hiveFile, int error) {
    return L"  !! User Profile Not Read:" + sid + L", " + hiveFile + L", error " +
           std::to_wstring(error);
}

inline std::wstring FailedStateLine(const std::wstring& entry, const std::wstring& hiveFile) {
    return L"  !! User Profile In Failed State:" + entry + L", " + hiveFile;
}

// The lines of a model patched with both shortcuts in place; with /AllUsers,
// found in these profiles.
inline std::vector<std::wstring> PatchedLines(const PrinterTableRow& printer,
                                              const std::vector<std::wstring>& sids = {}) {
    std::vector<std::wstring> lines = {InstalledLine(printer), kRegistryCheckLine};
    for (const std::wstring& sid : sids) {
        lines.push_back(UserProfileLine(sid));
    }
    for (const std::wstring& link :
         {ScratchMachine::DesktopLink(printer), ScratchMachine::ProgramGroupLink(printer)}) {
        lines.push_back(PathLine(link));
        lines.push_back(kArgumentAdded);
    }
    lines.push_back(FlagPathLine(printer));
    lines.push_back(kFlagAddedLine);
    return lines;
}

inline void Append(std::vector<std::wstring>* lines, const std::vector<std::wstring>& more) {
    lines->insert(lines->end(), more.begin(), more.end());
}

inline std::wstring FlagNotSetLine(const PrinterTableRow& printer) {
    return std::wstring(L"  !! Registry Flag Not Set:SOFTWARE\\Orvex\\InstalledProducts\\") +
           printer.productGuid + L"\\PatchRun";
}

// /AllUsers: a model installed for the machine that no profile read holds,
// while these profiles could not be searched whole.
inline std::wstring UndecidedLine(const PrinterTableRow& printer,
                                  const std::vector<std::wstring>& profiles) {
    std::wstring line =
        std::wstring(L"  !! Printer Not Decided, Profiles Not Read:") + printer.printerName;
    for (const std::wstring& profile : profiles) {
        line += L", " + profile;
    }
    return line;
}

inline const std::wstring kIncompleteLine = L"  Tamrel ShortCut Update patch incomplete, run again";

// An /AllUsers run's lines of the model, set up for the running user only, up
// to its shortcuts.
inline std::vector<std::wstring> ModelLines(const PrinterTableRow& printer) {
    return {kStartLine, ProfilesReadLine(1), InstalledLine(printer), kRegistryCheckLine,
            UserProfileLine(kRunningUserSid)};
}

// A folder on the way, or the file at one of the shortcut's names, failed a check.
inline std::wstring NotSafeLine(const std::wstring& path, const std::wstring& reason) {
    return L"  !! ShortCut Path Not Safe:" + path + L", " + reason;
}

inline std::wstring NotRecordedLine(const std::wstring& path) {
    return L"  !! Previous Arguments Not Recorded:" + path;
}

// /Undo only.
inline const std::wstring kUndoCompletedLine =
    L"  Tamrel ShortCut Update undo Completed SuccessFully...";
inline const std::wstring kUndoUnfinishedLine =
    L"  Tamrel ShortCut Update undo incomplete, run /Undo again";
inline const std::wstring kUndoUnknownLine =
    L"  Tamrel ShortCut Update undo incomplete, previous arguments unknown";
inline const std::wstring kRestoredLine = L"  Previous Arguments Restored";
inline const std::wstring kLeftAsItIsLine = L"  ShortCut Carries Other Arguments, Left As It Is";
inline const std::wstring kNotThereLine = L"  ShortCut Not There, Nothing To Undo";
inline const std::wstring kNothingRecordedLine =
    L"  No Previous Arguments Recorded, Nothing To Undo";

inline std::wstring UndoingLine(const PrinterTableRow& printer) {
    return std::wstring(L"  Undoing Printer: ") + printer.printerName;
}

inline std::wstring PatchRunPath(const PrinterTableRow& printer) {
    return std::wstring(L"SOFTWARE\\Orvex\\InstalledProducts\\") + printer.productGuid +
           L"\\PatchRun";
}

inline std::wstring FlagRemovedLine(const PrinterTableRow& printer) {
    return L"  Registry Flag Removed:" + PatchRunPath(printer);
}

inline std::wstring FlagKeptLine(const PrinterTableRow& printer) {
    return L"  !! Registry Flag Kept:" + PatchRunPath(printer);
}

inline std::wstring UnknownLine(const std::wstring& path) {
    return L"  !! Previous Arguments Unknown:" + path;
}

inline std::wstring FolderNotFoundLine(const std::wstring& path) {
    return L"  !! ShortCut Folder Not Found:" + path;
}

inline std::wstring NotReadableLine(const PrinterTableRow& printer, const std::wstring& valueName,
                                    int error) {
    return L"  !! Previous Arguments Not Readable:" + PatchRunPath(printer) + L", " + valueName +
           L", error " + std::to_wstring(error);
}

// The lines of a model whose two shortcuts both get their arguments back.
inline std::vector<std::wstring> UndoneLines(const PrinterTableRow& printer) {
    return {UndoingLine(printer), PathLine(ScratchMachine::DesktopLink(printer)),
            kRestoredLine,        PathLine(ScratchMachine::ProgramGroupLink(printer)),
            kRestoredLine,        FlagRemovedLine(printer)};
}

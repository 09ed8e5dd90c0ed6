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

inline std::wstring NotFoundLine(const std::wstring& path) {
    return L"  !! ShortCut Not Found:" + path;
}

inline std::wstring SaveFailedLine(const std::wstring& path) {
    return L"  !! ShortCut Save Failed:" + path;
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

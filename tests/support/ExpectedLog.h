#pragma once

#include <string>

#include "app/PrinterDetails.h"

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

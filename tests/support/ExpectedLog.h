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

#pragma once

#include <string>

// Where a model's shortcut should be. folderFound is false when the shell
// could not name the folder; path then starts with the bare separator.
struct ShortCutLocation {
    std::wstring path;
    bool folderFound;
};

ShortCutLocation DesktopShortCutPath(const std::wstring& printerName);
ShortCutLocation ProgramGroupShortCutPath(const std::wstring& printerName);

#pragma once

#include <windows.h>

#include <string>

// The fields of a shell shortcut that the tests create and compare.
struct ShortCutFields {
    std::wstring target;
    std::wstring arguments;
    std::wstring workingDirectory;
    std::wstring iconPath;
    int iconIndex = 0;
    std::wstring description;
    WORD hotKey = 0;
    int showCommand = SW_SHOWNORMAL;

    bool operator==(const ShortCutFields& other) const;
};

// A shortcut as an installer would leave it: everything set, old arguments.
ShortCutFields TypicalShortCut();

// Both go through the shell-link object, as Explorer would.
HRESULT WriteShortCut(const std::wstring& path, const ShortCutFields& fields);
HRESULT ReadShortCut(const std::wstring& path, ShortCutFields* fields);

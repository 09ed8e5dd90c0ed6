#pragma once

#include <windows.h>

#include <ostream>
#include <string>

// The fields of a shell shortcut that the pilot and the tests create and compare.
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

// Lets test failures show the fields rather than raw bytes.
void PrintTo(const ShortCutFields& fields, std::ostream* out);

// A shortcut as an installer would leave it: everything set, old arguments.
ShortCutFields TypicalShortCut();
// The same shortcut as the tool should leave it.
ShortCutFields PatchedShortCut();
// The typical shortcut, carrying these arguments.
ShortCutFields WithArguments(const std::wstring& arguments);

// Both go through the shell-link object, as Explorer would.
HRESULT WriteShortCut(const std::wstring& path, const ShortCutFields& fields);
HRESULT ReadShortCut(const std::wstring& path, ShortCutFields* fields);

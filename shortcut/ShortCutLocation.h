#pragma once

#include <string>

// Where a model's shortcut should be: path, below the shell folder it belongs
// to (the all-users desktop or Programs folder). The folders are checked from
// knownFolder down, so knownFolder is the one the tool trusts as Windows named
// it. folderFound is false when the shell could not name it; path then starts
// with the bare separator.
struct ShortCutLocation {
    std::wstring path;
    bool folderFound;
    std::wstring knownFolder;
};

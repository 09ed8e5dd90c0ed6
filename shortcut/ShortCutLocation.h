#pragma once

#include <string>

// Where a model's shortcut should be: path, below its shell folder knownFolder.
// The shell folder is the all-users desktop or Programs folder. Folders are checked from
// knownFolder down, so knownFolder is trusted as Windows named it. folderFound is false when the
// shell could not name it; knownFolder is then empty, and path starts with the bare separator.
struct ShortCutLocation {
    std::wstring path;
    bool folderFound;
    std::wstring knownFolder;
};

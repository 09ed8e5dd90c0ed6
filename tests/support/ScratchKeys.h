#pragma once

#include <windows.h>

#include <string>

#include "base/UniqueHKey.h"

// Registry helpers shared by the scratch machine's parts.

// Creates the key and its missing parents in the given view; a test failure
// when it cannot.
void CreateKey(HKEY root, const std::wstring& path, UniqueHKey* key, REGSAM view = KEY_WOW64_64KEY);
// Deletes the key with everything below it, if it exists.
void DeleteKeyTree(HKEY root, const std::wstring& path, REGSAM view = KEY_WOW64_64KEY);

#pragma once

#include <windows.h>

#include <string>
#include <vector>

// The names of key's subkeys, in the order the registry gives them.
std::vector<std::wstring> SubkeyNames(HKEY key);

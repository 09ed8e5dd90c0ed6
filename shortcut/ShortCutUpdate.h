#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "base/StartArgument.h"

// Keeps a shortcut's current arguments for /Undo; ERROR_SUCCESS when they are kept.
// The patch calls it once the shortcut is loaded and before it is changed. On any other result
// the shortcut is left as it is.
using KeepArguments = std::function<LONG(const std::wstring& previous)>;

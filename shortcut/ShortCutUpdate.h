#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "base/StartArgument.h"

// Called by the patch with the arguments a shortcut carries, once it is loaded
// and before it is changed, to keep them for /Undo. ERROR_SUCCESS when they
// are kept; on any other result the shortcut is left as it is.
using KeepArguments = std::function<LONG(const std::wstring& previous)>;

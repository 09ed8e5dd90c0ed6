#pragma once

#include <windows.h>

#include <functional>
#include <string>

// The arguments every patched shortcut passes to the program it starts.
inline constexpr const wchar_t* kStartArgument = L"-Start KTZDevicePage";

// The .lnk format stores a string's length in 16 bits: no argument string a
// shortcut can hold is longer.
inline constexpr size_t kMaxArgumentsLength = 65535;

// Called by the patch with the arguments a shortcut carries, once it is loaded
// and before it is changed, to keep them for /Undo. ERROR_SUCCESS when they
// are kept; on any other result the shortcut is left as it is.
using KeepArguments = std::function<LONG(const std::wstring& previous)>;

#pragma once

#include <cstddef>

// The arguments every patched shortcut passes to the program it starts. The
// patch writes them, and the records of registry/ and /Undo compare against
// them, so they live below both.
inline constexpr const wchar_t* kStartArgument = L"-Start KTZDevicePage";

// The .lnk format stores a string's length in 16 bits: no argument string a
// shortcut can hold is longer.
inline constexpr std::size_t kMaxArgumentsLength = 65535;

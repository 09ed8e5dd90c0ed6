#pragma once

#include <cstddef>

// kStartArgument, which every patched shortcut passes, stands with the names administrators see.
#include "base/PublicNames.h"

// The longest argument string a shortcut can hold, in characters.
// The .lnk format stores a string's length in 16 bits.
inline constexpr std::size_t kMaxArgumentsLength = 65535;

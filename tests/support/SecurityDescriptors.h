#pragma once

#include <string>

#include "base/UniqueLocalMemory.h"

// A self-relative security descriptor from SDDL, as GetSecurityInfo hands one
// over; a test failure when the text does not convert.
UniqueLocalMemory FromSddl(const std::wstring& sddl);

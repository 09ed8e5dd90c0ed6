#pragma once

#include <windows.h>

#include <memory>

// UniqueLocalMemory owns memory a Windows call allocated for its caller; LocalFree frees it.
// GetSecurityInfo's security descriptor and ConvertSidToStringSidW's string are such memory.
struct LocalMemoryFree {
    void operator()(void* memory) const { LocalFree(memory); }
};

using UniqueLocalMemory = std::unique_ptr<void, LocalMemoryFree>;

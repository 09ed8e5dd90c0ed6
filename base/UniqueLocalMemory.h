#pragma once

#include <windows.h>

#include <memory>

// Memory that a Windows call allocated with LocalAlloc and hands to its caller
// to free, such as a security descriptor from GetSecurityInfo or a string from
// ConvertSidToStringSidW; freed when the holder goes out of scope.
struct LocalMemoryFree {
    void operator()(void* memory) const { LocalFree(memory); }
};

using UniqueLocalMemory = std::unique_ptr<void, LocalMemoryFree>;

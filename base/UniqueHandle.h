#pragma once

#include <windows.h>

#include "base/UniqueResource.h"

// A kernel handle (a file, a process, a job, a token, a mutex), closed with CloseHandle.
// Null and INVALID_HANDLE_VALUE, both of which the API uses for "no handle", count as none.
struct KernelHandleTraits {
    using Type = HANDLE;
    static HANDLE Empty() { return nullptr; }
    static bool IsHeld(HANDLE handle) {
        return handle != nullptr && handle != INVALID_HANDLE_VALUE;
    }
    static bool Free(HANDLE handle) { return CloseHandle(handle) != FALSE; }
};

using UniqueHandle = UniqueResource<KernelHandleTraits>;

#pragma once

#include <windows.h>

// Owns a kernel handle (a file, a process, a job, a token) and closes it when
// it goes out of scope, so every path out of a function closes what it opened.
// Both values the API uses for "no handle", null and INVALID_HANDLE_VALUE,
// count as none.
class UniqueHandle {
  public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }
    // Closes what it holds, then holds handle: true when there was nothing to
    // close or the close succeeded.
    bool reset(HANDLE handle = nullptr) {
        const bool closed = !valid() || CloseHandle(handle_) != FALSE;
        handle_ = handle;
        return closed;
    }

  private:
    HANDLE handle_ = nullptr;
};

#pragma once

#include <windows.h>

#include <functional>

// Win32 errors as the tool tells them apart, and turns them into HRESULTs.

// True for the errors that mean a name is not there: ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND.
// The file system and the registry answer so for a missing file, key or value, and for a
// missing folder or key above it.
inline bool IsMissingError(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Returns the Win32 error as an HRESULT.
// A function, since mingw-w64's HRESULT_FROM_WIN32 is a macro that evaluates its argument twice;
// a call passed to it would be made twice.
inline HRESULT Win32Result(DWORD error) {
    return HRESULT_FROM_WIN32(error);
}

// The calling thread's last Win32 error as an HRESULT.
inline HRESULT LastErrorResult() {
    return Win32Result(GetLastError());
}

// True when hr says another handle is in the way: a sharing or a lock violation.
// Both the Win32 forms (ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION) and the structured
// storage ones (STG_E_SHAREVIOLATION, STG_E_LOCKVIOLATION) count.
bool IsSharingConflict(HRESULT hr);

// Runs step, and again while another handle is in the way; returns step's last result.
// A scanner or the indexer may hold a file open for a moment. A step that fails with a sharing
// or lock violation, or with the error retryable, is tried again a few times over about a
// second before its failure counts.
HRESULT RetryWhileShared(const std::function<HRESULT()>& step, DWORD retryable = ERROR_SUCCESS);

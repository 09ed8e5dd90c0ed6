#pragma once

#include <windows.h>

#include <string>

#include "base/UniqueResource.h"

namespace pilot {

// Processes, services and system DLLs for the pilot. Nothing here throws;
// failures come back as values.

// A handle of the service control manager or of a service, closed with
// CloseServiceHandle.
struct ServiceHandleTraits {
    using Type = SC_HANDLE;
    static SC_HANDLE Empty() { return nullptr; }
    static bool IsHeld(SC_HANDLE handle) { return handle != nullptr; }
    static bool Free(SC_HANDLE handle) { return CloseServiceHandle(handle) != FALSE; }
};

using UniqueServiceHandle = UniqueResource<ServiceHandleTraits>;

// A function of a Windows DLL, loaded from System32 only and kept loaded; null
// when the DLL or the function is not there. The pilot runs elevated from a
// folder others may write, and Windows looks for a DLL a program imports in
// the program's own folder first, unless it is a KnownDLL: every other DLL is
// taken this way, after the process is hardened, never imported.
template <typename Function> Function SystemFunction(const wchar_t* dll, const char* name) {
    const HMODULE module = LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    // Through void*: an export's true type is not FARPROC's.
    return module == nullptr
               ? nullptr
               : reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Whether this is Wine rather than Windows: ntdll exports wine_get_version.
bool IsWine();

// One program run to its end, its standard output and error in one file.
struct ProcessRun {
    bool started = false;
    DWORD startError = 0;
    bool timedOut = false;
    DWORD exitCode = 0;
    std::string output; // as the program wrote it
};

// Starts commandLine (its program quoted when it holds spaces), standard input
// from NUL, output to outputFile (or a scratch file beside it). The program
// and everything it starts run in a job: after timeoutMs all of them are
// ended and timedOut says so.
ProcessRun RunProgram(const std::wstring& commandLine, const std::wstring& workFolder,
                      const std::wstring& outputFile, DWORD timeoutMs);

// "path" with quotes when it holds a space, for a command line.
std::wstring Quoted(const std::wstring& path);

} // namespace pilot

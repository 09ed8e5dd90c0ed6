#include "tests/support/UnixLinks.h"

#include <windows.h>

namespace {

using UnixFileName = char*(CDECL*)(const wchar_t*);

// The Unix path Wine maps a Windows path to; empty outside Wine.
std::wstring UnixPath(const std::wstring& path) {
    const auto convert = reinterpret_cast<UnixFileName>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"));
    char* unix = convert != nullptr ? convert(path.c_str()) : nullptr;
    if (unix == nullptr) {
        return L"";
    }
    const std::string narrow = unix;
    HeapFree(GetProcessHeap(), 0, unix);
    return std::wstring(narrow.begin(), narrow.end()); // the scratch paths are ASCII
}

// Wine starts a Unix program without handing back a process handle, so the
// caller waits for what the program does instead.
bool StartUnixProgram(const std::wstring& program, std::wstring commandLine) {
    STARTUPINFOW startup = {sizeof startup};
    PROCESS_INFORMATION process = {};
    const BOOL started = CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE,
                                        0, nullptr, nullptr, &startup, &process);
    if (process.hThread != nullptr) {
        CloseHandle(process.hThread);
    }
    if (process.hProcess != nullptr) {
        CloseHandle(process.hProcess);
    }
    return started != FALSE;
}

bool IsThere(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool WaitUntil(bool there, const std::wstring& path) {
    for (int i = 0; i < 100; ++i) {
        if (IsThere(path) == there) {
            return true;
        }
        Sleep(50);
    }
    return false;
}

std::wstring Quoted(const std::wstring& text) {
    return L"\"" + text + L"\"";
}

} // namespace

bool UnderWine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

bool LinkFolder(const std::wstring& link, const std::wstring& target) {
    const std::wstring unixLink = UnixPath(link);
    const std::wstring unixTarget = UnixPath(target);
    return !unixLink.empty() && !unixTarget.empty() &&
           StartUnixProgram(L"Z:\\bin\\ln",
                            L"ln -s " + Quoted(unixTarget) + L" " + Quoted(unixLink)) &&
           WaitUntil(true, link);
}

bool UnlinkFolder(const std::wstring& link) {
    const std::wstring unixLink = UnixPath(link);
    return !unixLink.empty() && StartUnixProgram(L"Z:\\bin\\rm", L"rm -f " + Quoted(unixLink)) &&
           WaitUntil(false, link);
}

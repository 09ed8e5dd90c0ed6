#pragma once

#include <windows.h>

// The tool changes the machine's registry and files through these; each makes the call it names.
//
// Each returns that call's result, with its error in GetLastError where the call sets one. The
// release calls Windows straight through. The step-cut build (TAMREL_STEP_CUT) is made for the
// tests alone. It numbers a run's calls from 1. At the one its environment names, it ends its own
// process with TerminateProcess, as a crash would, or makes the call fail with an error Microsoft
// documents for it. So a test can prove what a cut or a failure at every step leaves.
//
// The log, the run lock (app/RunLock.cpp) and the mounting of users' hives do not pass through
// here. The log is what the tests read. A mount changes nothing on disk that a later run must
// heal; the next /AllUsers run unloads an earlier copy's mounts.
namespace machine {

// RegCreateKeyExW, non-volatile, with the key's default security.
LONG CreateKey(HKEY parent, const wchar_t* path, REGSAM access, HKEY* key);
LONG SetValue(HKEY key, const wchar_t* name, DWORD type, const void* data, DWORD bytes);
LONG DeleteValue(HKEY key, const wchar_t* name);
// RegDeleteKeyExW: a key without subkeys.
LONG DeleteKey(HKEY parent, const wchar_t* path, REGSAM view);
LONG RenameKey(HKEY parent, const wchar_t* from, const wchar_t* to);
LONG FlushKey(HKEY key);

// CreateFileW with CREATE_NEW: a file of the caller's own, or none.
HANDLE CreateNewFile(const wchar_t* path, DWORD access, DWORD share, DWORD flags);
BOOL WriteToFile(HANDLE file, const void* data, DWORD bytes, DWORD* written);
BOOL FlushFile(HANDLE file);
// SetFileInformationByHandle: attributes, a rename, a deletion.
BOOL SetFileInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information,
                        DWORD bytes);
// ReplaceFileW(replaced, replacement, backup, 0, nullptr, nullptr).
BOOL ReplaceWithBackup(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup);

// The exit code of a process the step-cut build ended; no run of the tool returns it.
inline constexpr UINT kStepCutExitCode = 0x5C07;

} // namespace machine

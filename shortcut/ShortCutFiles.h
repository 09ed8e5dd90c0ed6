#pragma once

#include <windows.h>

#include <functional>
#include <string>

// A shortcut is never rewritten in place, where a power cut during the write
// could leave it empty: the changed shortcut goes to a new file beside it,
// which is flushed and then put in its place with ReplaceFileW, the original
// kept under a backup name until the new one is in place. Both names are fixed,
// the shortcut's own plus a suffix of the tool's, so that the next run finds
// what a cut run left.
std::wstring NewShortCutPath(const std::wstring& linkPath);
std::wstring BackupShortCutPath(const std::wstring& linkPath);

// The call that puts the new file in place. The tool makes Windows' own; the
// tests put in calls that fail as Microsoft's page of ReplaceFileW says Windows
// can, leaving the files as it describes.
struct ReplaceCalls {
    // ReplaceFileW(replaced, replacement, backup, 0, nullptr, nullptr).
    std::function<BOOL(const std::wstring& replaced, const std::wstring& replacement,
                       const std::wstring& backup)>
        replace;
};

ReplaceCalls WindowsReplaceCalls();

// Settles what a cut or failed save left at linkPath, before anything else
// touches the shortcut: when nothing has the shortcut's name and its backup is
// there, the backup goes back in place; then the new file goes, and the backup
// too once the shortcut is in place. No other file is touched.
void SettleShortCut(const std::wstring& linkPath);

// Flushes the file's data and metadata to the disk.
HRESULT FlushFile(const std::wstring& path);

// Puts the flushed new file in place of linkPath; on a failure, settles what
// ReplaceFileW left, so that the original keeps its name and no new file stays.
HRESULT PutNewShortCutInPlace(const std::wstring& linkPath, const ReplaceCalls& calls);

// What lies at the shortcut's name, asked of the file system, not of the
// shell-link object, whose errors differ between Windows versions and Wine.
enum class ShortCutFileKind {
    Missing,      // no such file, or no such folder above it
    ShellLink,    // a file with a shell link's header
    NotShellLink, // a folder, an empty file, or a file with another header
    Unreadable,   // something there that could not be opened now: see error
};

ShortCutFileKind ExamineShortCutFile(const std::wstring& linkPath, DWORD* error);

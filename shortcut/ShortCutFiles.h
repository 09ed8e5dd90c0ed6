#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "base/Errors.h"
#include "base/FilesByHandle.h"

// The new file's and the backup's names beside a shortcut: its own name plus the tool's suffix.
// A shortcut is never rewritten in place, where a power cut during the write could leave it
// empty. The changed shortcut goes to a new file beside it, is flushed, and is put in place with
// ReplaceFileW. The original is kept under the backup name until then (ShortCutHandles.h). The
// names are fixed so that the next run finds what a cut run left.
std::wstring NewShortCutPath(const std::wstring& linkPath);
std::wstring BackupShortCutPath(const std::wstring& linkPath);

// Flushes the file's data and metadata to disk (FlushFileBuffers); S_OK, or the error.
HRESULT FlushHandle(HANDLE file, const std::wstring& path);

// The calls that make a saved shortcut durable and put it in place.
// The tool makes Windows' own. The tests put in calls that fail as Microsoft's pages of
// ReplaceFileW and FlushFileBuffers say Windows can, leaving the files as those pages describe.
struct ReplaceCalls {
    // ReplaceFileW(replaced, replacement, backup, 0, nullptr, nullptr).
    std::function<BOOL(const std::wstring& replaced, const std::wstring& replacement,
                       const std::wstring& backup)>
        replace;
    // FlushHandle(file, path), for the new file and for the shortcut in place.
    std::function<HRESULT(HANDLE file, const std::wstring& path)> flush = FlushHandle;
};

ReplaceCalls WindowsReplaceCalls();

// What lies at the shortcut's name, as the file system tells it.
// The shell-link object is not asked: its errors differ between Windows versions and Wine.
enum class ShortCutFileKind {
    Missing,      // no such file, or no such folder above it
    ShellLink,    // a file with a shell link's header
    NotShellLink, // a folder, a file too large, or an empty file or one with another header
    Unreadable,   // something there that could not be opened or read now: see error
    // A reparse point, a file of several names, or one reached through a link.
    // Also a name whose check could not be made. Never read, written or renamed.
    Refused,
};

// True when nothing has either the shortcut's name or its backup's: no shortcut to change.
bool IsShortCutGone(const std::wstring& linkPath);

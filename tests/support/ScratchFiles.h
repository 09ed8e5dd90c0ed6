#pragma once

#include <windows.h>

#include <string>
#include <vector>

// File helpers for the tests, through the Win32 calls rather than
// std::filesystem, which does not take paths of more than MAX_PATH characters
// here. Every path may be longer than MAX_PATH.

bool FileExists(const std::wstring& path);
// How many names (hard links) the file has; 0 when it cannot be opened.
DWORD NameCount(const std::wstring& path);
// false when the file cannot be opened for reading.
bool ReadWholeFile(const std::wstring& path, std::string* bytes);
// The file's bytes; a test failure when it cannot be read.
std::string FileBytes(const std::wstring& path);
void WriteFileBytes(const std::wstring& path, const std::string& bytes);
std::vector<std::wstring> FolderEntries(const std::wstring& folder);
// Creates folder and its parents.
void CreateFolders(const std::wstring& folder);
// Deletes a file or a whole folder.
void RemoveAll(const std::wstring& path);

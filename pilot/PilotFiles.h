#pragma once

#include <windows.h>

#include <string>

namespace pilot {

// Files and folders for the pilot, worked on by handle where a link could
// lead elsewhere; and their hashes. Nothing here throws; failures come back
// as values.

bool ReadWholeFile(const std::wstring& path, std::string* bytes);
// Writes the file anew, whole, as a new file of its own: whatever had the name
// goes first by handle (a link by itself), and a file that would be reached
// through a link on the way is not written. False when any step failed, a
// folder of that name included.
bool WriteWholeFile(const std::wstring& path, const std::string& bytes);
bool FileExists(const std::wstring& path);
bool FolderExists(const std::wstring& path);
// The folder and what is missing above it.
bool MakeFolders(const std::wstring& path);
// A new folder that only SYSTEM and Administrators can open, its contents
// inheriting that; false when anything has the name already.
bool MakeAdministratorsFolder(const std::wstring& path);
// Deletes a file, or a folder with everything in it, by handle: a link at the
// path or below it goes by itself, and what it points at is never entered.
// True when nothing is left.
bool DeleteTree(const std::wstring& path);
// Copies a folder with everything in it; false at the first file that fails.
bool CopyTree(const std::wstring& from, const std::wstring& to);
// With a final separator.
std::wstring WithSeparator(const std::wstring& folder);
std::wstring FullPath(const std::wstring& path);
std::wstring ParentFolder(const std::wstring& path); // without a final separator
std::wstring LeafName(const std::wstring& path);
std::wstring ThisProgramFolder(); // with a final separator

// SHA-256 of a file in lower-case hex, or an empty string when it cannot be read.
std::wstring FileSha256(const std::wstring& path);
// SHA-256 of bytes in lower-case hex, or an empty string when it cannot be made.
std::wstring BytesSha256(const std::string& bytes);
// Random bytes from the system's generator, as hex; empty on failure.
std::wstring RandomHex(size_t bytes);

} // namespace pilot

#pragma once

#include <windows.h>

#include "base/UniqueHandle.h"

#include <string>
#include <vector>

namespace pilot {

// Text, files and processes for the pilot: what its launcher and its runner
// share. Nothing here throws; failures come back as values.

// Owns a handle of the service control manager and closes it when it goes
// out of scope.
class UniqueServiceHandle {
  public:
    explicit UniqueServiceHandle(SC_HANDLE handle) : handle_(handle) {}
    UniqueServiceHandle(const UniqueServiceHandle&) = delete;
    UniqueServiceHandle& operator=(const UniqueServiceHandle&) = delete;
    ~UniqueServiceHandle() {
        if (handle_ != nullptr) {
            CloseServiceHandle(handle_);
        }
    }
    SC_HANDLE get() const { return handle_; }

  private:
    SC_HANDLE handle_;
};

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

// The lines of a text, without their line ends (LF or CR LF).
std::vector<std::string> Lines(const std::string& text);

// The items, each after the first preceded by "; ".
std::wstring Joined(const std::vector<std::wstring>& items);
// Without the line ends and spaces at its end.
std::string Trimmed(std::string text);

std::string Utf8(const std::wstring& text);
std::wstring Wide(const std::string& utf8);

// Escaped for an XML element's text or an attribute in double quotes.
std::string XmlEscaped(const std::string& text);
// What XmlEscaped and GoogleTest's writer escape, back again (the five named
// entities and numeric character references).
std::string XmlUnescaped(const std::string& text);

std::wstring Hex(const BYTE* bytes, size_t count);
std::wstring HexDword(DWORD value); // 0x8007000D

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

std::wstring UtcNow();               // 2026-12-16T10:15:00Z
std::wstring LocalStamp();           // 20261216-101500, local time, for a folder's name
std::wstring ErrorText(DWORD error); // "error 5"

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

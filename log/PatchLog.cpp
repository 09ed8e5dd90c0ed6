#include "log/PatchLog.h"

#include <cwchar>

#include "base/FilesByHandle.h"

namespace {

// DELETE as well, so that a file that turns out not to be this run's own can
// be removed through the handle, without its name being looked up again.
constexpr DWORD kLogAccess = GENERIC_READ | GENERIC_WRITE | DELETE;
// A link at the name is never followed: CREATE_NEW fails on any name that
// exists, and FILE_FLAG_OPEN_REPARSE_POINT keeps a dangling link from having
// its target created.
constexpr DWORD kLogFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;

// The temporary folder and the file name must fit in MAX_PATH together; a
// name cut short would put the log somewhere nobody looks for it.
bool LogPath(const std::wstring& fileName, std::wstring* path) {
    wchar_t tempFolder[MAX_PATH] = {};
    const DWORD length = GetTempPathW(MAX_PATH, tempFolder);
    // Windows answers a folder too long for the buffer with the length it
    // needs; Wine fails with ERROR_FILENAME_EXCED_RANGE instead.
    const bool folderTooLong =
        length >= MAX_PATH || (length == 0 && GetLastError() == ERROR_FILENAME_EXCED_RANGE);
    if (folderTooLong) {
        return false;
    }
    *path = std::wstring(tempFolder, length) + fileName;
    return path->size() < MAX_PATH;
}

bool IsPlainFileWithOneName(const LogFileCalls& calls, HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info = {};
    return calls.describe(file, &info) && IsPlainFileOfOneName(info);
}

// As SYSTEM the log lies in C:\Windows\Temp, where every user may create
// files: opening the name as it is (CREATE_ALWAYS) would truncate and write
// whatever a user put there, a hard or symbolic link to a file of their choice
// included, and would keep the owner and permissions of a file they made. So
// whatever has the name is removed first, the log is created anew, and a file
// that is not plainly this run's own is deleted again and not used. Nothing
// here falls back to a call that follows links or opens an existing file.
UniqueHandle CreateOwnFile(const LogFileCalls& calls, const std::wstring& path) {
    calls.removeName(path); // if it could not go, the create fails on it
    UniqueHandle file(calls.create(path, kLogAccess, CREATE_NEW, kLogFlags));
    if (file.valid() && !IsPlainFileWithOneName(calls, file.get())) {
        DeleteByHandle(file.get());
        file.reset();
    }
    return file;
}

} // namespace

LogFileCalls WindowsLogFileCalls() {
    return {[](const std::wstring& path) { return DeleteFileW(path.c_str()); },
            [](const std::wstring& path, DWORD access, DWORD disposition, DWORD flags) {
                return CreateFileW(path.c_str(), access, 0, nullptr, disposition, flags, nullptr);
            },
            [](HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
                return GetFileInformationByHandle(file, info);
            }};
}

void OpenLog(const std::wstring& fileName, UniqueHandle* logFile, const LogFileCalls& calls) {
    std::wstring path;
    *logFile = LogPath(fileName, &path) ? CreateOwnFile(calls, path) : UniqueHandle();
}

void WriteLog(std::wstring text, UniqueHandle* logFile) {
    if (!logFile->valid()) {
        return;
    }
    text += L"\r\n";
    DWORD written = 0;
    WriteFile(logFile->get(), text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)),
              &written, nullptr);
}

std::wstring ErrorText(LONG error) {
    return L", error " + std::to_wstring(error);
}

std::wstring HresultText(HRESULT hr) {
    wchar_t text[16] = {};
    swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(hr));
    return std::wstring(L", error ") + text;
}

#include "log/PatchLog.h"

namespace {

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

} // namespace

void OpenLog(const std::wstring& fileName, HANDLE* logFile) {
    std::wstring path;
    if (!LogPath(fileName, &path)) {
        *logFile = INVALID_HANDLE_VALUE;
        return;
    }
    *logFile = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
}

void WriteLog(std::wstring text, HANDLE* logFile) {
    if (*logFile == INVALID_HANDLE_VALUE) {
        return;
    }
    text += L"\r\n";
    DWORD written = 0;
    WriteFile(*logFile, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &written,
              nullptr);
}

#include "shortcut/ShortCutFiles.h"

#include <cstring>

#include "base/UniqueHandle.h"

namespace {

constexpr const wchar_t* kNewSuffix = L".TamrelNew";
constexpr const wchar_t* kBackupSuffix = L".TamrelBackup";

// A shell link starts with its header's size, 0x4C, and the shell link class
// ID, 00021401-0000-0000-C000-000000000046 ([MS-SHLLINK] 2.1).
constexpr BYTE kShellLinkHeader[20] = {0x4C, 0x00, 0x00, 0x00, 0x01, 0x14, 0x02, 0x00, 0x00, 0x00,
                                       0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

bool IsMissingError(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool IsMissing(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES &&
           IsMissingError(GetLastError());
}

bool IsPresent(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

HRESULT LastError() {
    const DWORD error = GetLastError(); // the macro reads its argument twice
    return HRESULT_FROM_WIN32(error);
}

constexpr int kAttempts = 5;
constexpr DWORD kPauseMs = 250;

// A read-only file with this one name, no link and no folder.
bool IsReadOnlyFileOfOneName(const BY_HANDLE_FILE_INFORMATION& info) {
    constexpr DWORD kNotAFile = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;
    return info.nNumberOfLinks == 1 && (info.dwFileAttributes & kNotAFile) == 0 &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// Removes one of the tool's own names. A file under it may carry the
// read-only attribute, which a failed ReplaceFileW hands on to the new file
// from the shortcut, and which makes DeleteFileW fail. That attribute is
// cleared only on a file of one name that is no link, through the handle that
// was checked and that then deletes it: a hard link or a link planted at the
// name must not have its target's attribute changed.
void RemoveOwnFile(const std::wstring& path) {
    if (DeleteFileW(path.c_str()) || GetLastError() != ERROR_ACCESS_DENIED) {
        return;
    }
    const UniqueHandle file(
        CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!file.valid() || !GetFileInformationByHandle(file.get(), &info) ||
        !IsReadOnlyFileOfOneName(info)) {
        return;
    }
    // Zero times leave them as they are; FILE_ATTRIBUTE_NORMAL stands alone.
    const DWORD others = info.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY;
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = others != 0 ? others : FILE_ATTRIBUTE_NORMAL;
    FILE_DISPOSITION_INFO disposition = {TRUE};
    if (SetFileInformationByHandle(file.get(), FileBasicInfo, &basic, sizeof basic)) {
        SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition,
                                   sizeof disposition);
    }
}

} // namespace

std::wstring NewShortCutPath(const std::wstring& linkPath) {
    return linkPath + kNewSuffix;
}

std::wstring BackupShortCutPath(const std::wstring& linkPath) {
    return linkPath + kBackupSuffix;
}

HRESULT FlushFile(const std::wstring& path) {
    const UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid() || !FlushFileBuffers(file.get())) {
        return LastError();
    }
    return S_OK;
}

bool IsSharingConflict(HRESULT hr) {
    return hr == HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION) ||
           hr == HRESULT_FROM_WIN32(ERROR_LOCK_VIOLATION) || hr == STG_E_SHAREVIOLATION ||
           hr == STG_E_LOCKVIOLATION;
}

ReplaceCalls WindowsReplaceCalls() {
    ReplaceCalls calls;
    calls.replace = [](const std::wstring& replaced, const std::wstring& replacement,
                       const std::wstring& backup) {
        return ReplaceFileW(replaced.c_str(), replacement.c_str(), backup.c_str(), 0, nullptr,
                            nullptr);
    };
    return calls;
}

HRESULT RetryWhileShared(const std::function<HRESULT()>& step, DWORD retryable) {
    HRESULT hr = step();
    for (int attempt = 1; attempt < kAttempts; ++attempt) {
        const bool transient = IsSharingConflict(hr) ||
                               (retryable != ERROR_SUCCESS && hr == HRESULT_FROM_WIN32(retryable));
        if (!transient) {
            break;
        }
        Sleep(kPauseMs);
        hr = step();
    }
    return hr;
}

DWORD SettleShortCut(const std::wstring& linkPath) {
    const std::wstring backup = BackupShortCutPath(linkPath);
    DWORD putBack = ERROR_SUCCESS;
    if (IsMissing(linkPath) && IsPresent(backup) &&
        !MoveFileExW(backup.c_str(), linkPath.c_str(), MOVEFILE_WRITE_THROUGH)) {
        putBack = GetLastError();
    }
    RemoveOwnFile(NewShortCutPath(linkPath));
    if (IsPresent(linkPath)) {
        RemoveOwnFile(backup);
    }
    return putBack;
}

// ReplaceFileW's ERROR_UNABLE_TO_REMOVE_REPLACED, like any error its page does
// not name, leaves both files under their own names, so it may be tried again;
// ERROR_UNABLE_TO_MOVE_REPLACEMENT and its _2 leave them moved, and are not.
// Once the new file has the shortcut's name, flushing it there also commits
// the rename on NTFS, whose log a flush writes out; only then may anything
// that counts on the change, such as the patch flag, follow.
HRESULT PutNewShortCutInPlace(const std::wstring& linkPath, const ReplaceCalls& calls) {
    const HRESULT hr = RetryWhileShared(
        [&] {
            return calls.replace(linkPath, NewShortCutPath(linkPath), BackupShortCutPath(linkPath))
                       ? S_OK
                       : LastError();
        },
        ERROR_UNABLE_TO_REMOVE_REPLACED);
    if (FAILED(hr)) {
        return hr;
    }
    RemoveOwnFile(BackupShortCutPath(linkPath));
    return RetryWhileShared([&] { return calls.flush(linkPath); });
}

ShortCutFileKind ExamineShortCutFile(const std::wstring& linkPath, DWORD* error) {
    *error = ERROR_SUCCESS;
    const DWORD attributes = GetFileAttributesW(linkPath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        *error = GetLastError();
        return IsMissingError(*error) ? ShortCutFileKind::Missing : ShortCutFileKind::Unreadable;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return ShortCutFileKind::NotShellLink;
    }
    const UniqueHandle file(CreateFileW(linkPath.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        *error = GetLastError();
        return IsMissingError(*error) ? ShortCutFileKind::Missing : ShortCutFileKind::Unreadable;
    }
    BYTE header[sizeof kShellLinkHeader] = {};
    DWORD read = 0;
    if (!ReadFile(file.get(), header, sizeof header, &read, nullptr)) {
        *error = GetLastError();
        return ShortCutFileKind::Unreadable;
    }
    return read == sizeof header && memcmp(header, kShellLinkHeader, sizeof header) == 0
               ? ShortCutFileKind::ShellLink
               : ShortCutFileKind::NotShellLink;
}

bool IsShortCutGone(const std::wstring& linkPath) {
    return IsMissing(linkPath) && IsMissing(BackupShortCutPath(linkPath));
}

#include "profiles/HiveFingerprint.h"

#include <cstring>

#include "base/UniqueHandle.h"

namespace {

constexpr const wchar_t* kHiveFileSuffixes[] = {L"", L".LOG1", L".LOG2"};

// FILE_READ_ATTRIBUTES opens no data, so it neither waits for nor disturbs
// whoever holds the file; a link is described as itself, not followed.
LONG TakeFileFingerprint(const std::wstring& path, FileFingerprint* fingerprint) {
    *fingerprint = FileFingerprint{};
    const UniqueHandle file(CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) {
        const LONG error = static_cast<LONG>(GetLastError());
        return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
    }
    FILE_ID_INFO id = {};
    FILE_BASIC_INFO basic = {};
    FILE_STANDARD_INFO standard = {};
    if (!GetFileInformationByHandleEx(file.get(), FileIdInfo, &id, sizeof id) ||
        !GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(file.get(), FileStandardInfo, &standard, sizeof standard)) {
        return static_cast<LONG>(GetLastError());
    }
    fingerprint->exists = true;
    fingerprint->volumeSerial = id.VolumeSerialNumber;
    static_assert(sizeof fingerprint->fileId == sizeof id.FileId, "128-bit file ID");
    memcpy(fingerprint->fileId, &id.FileId, sizeof fingerprint->fileId);
    fingerprint->size = standard.EndOfFile.QuadPart;
    fingerprint->lastWriteTime = basic.LastWriteTime.QuadPart;
    fingerprint->changeTime = basic.ChangeTime.QuadPart;
    return ERROR_SUCCESS;
}

} // namespace

bool operator==(const FileFingerprint& a, const FileFingerprint& b) {
    return a.exists == b.exists && a.volumeSerial == b.volumeSerial &&
           memcmp(a.fileId, b.fileId, sizeof a.fileId) == 0 && a.size == b.size &&
           a.lastWriteTime == b.lastWriteTime && a.changeTime == b.changeTime;
}

bool operator==(const HiveFingerprint& a, const HiveFingerprint& b) {
    for (int i = 0; i < 3; ++i) {
        if (!(a.files[i] == b.files[i])) {
            return false;
        }
    }
    return true;
}

LONG TakeHiveFingerprint(const std::wstring& hiveFile, HiveFingerprint* fingerprint) {
    for (int i = 0; i < 3; ++i) {
        const LONG status =
            TakeFileFingerprint(hiveFile + kHiveFileSuffixes[i], &fingerprint->files[i]);
        if (status != ERROR_SUCCESS) {
            return status;
        }
    }
    return ERROR_SUCCESS;
}

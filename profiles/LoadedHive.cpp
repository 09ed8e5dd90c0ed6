#include "profiles/LoadedHive.h"

#include "base/UniqueHKey.h"

namespace {

// ERROR_DIRECTORY_NOT_SUPPORTED, which mingw-w64's headers lack.
constexpr LONG kNotAFileError = 336;

// Asked with a call that cannot create anything: a missing file or folder
// gives its own error, as RegLoadKeyW would have without creating it.
LONG HiveFileError(const std::wstring& hiveFile) {
    const DWORD attributes = GetFileAttributesW(hiveFile.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return static_cast<LONG>(GetLastError());
    }
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        return kNotAFileError;
    }
    return ERROR_SUCCESS;
}

// Only a missing key means "not mounted": a key that exists but may not be
// read is mounted all the same.
bool IsMounted(const std::wstring& mountName) {
    UniqueHKey root;
    return RegOpenKeyExW(HKEY_USERS, mountName.c_str(), 0, KEY_QUERY_VALUE, root.put()) !=
           ERROR_FILE_NOT_FOUND;
}

} // namespace

HiveCalls WindowsHiveCalls() {
    return {
        [](const std::wstring& mountName, const std::wstring& hiveFile) {
            return RegLoadKeyW(HKEY_USERS, mountName.c_str(), hiveFile.c_str());
        },
        [](const std::wstring& mountName) { return RegUnLoadKeyW(HKEY_USERS, mountName.c_str()); }};
}

std::wstring HiveMountName(DWORD processId) {
    return kHiveMountPrefix + std::to_wstring(processId);
}

std::wstring HiveMountPath(const std::wstring& mountName) {
    return L"HKEY_USERS\\" + mountName;
}

LONG UnloadMount(const HiveCalls& calls, const std::wstring& mountName) {
    for (int attempt = 1;; ++attempt) {
        if (!IsMounted(mountName)) {
            return ERROR_FILE_NOT_FOUND;
        }
        const LONG status = calls.unload(mountName);
        if (status == ERROR_SUCCESS || attempt == kUnloadAttempts) {
            return status;
        }
        Sleep(kUnloadPauseMs);
    }
}

LoadedHive::LoadedHive(const HiveCalls& calls, std::wstring mountName, const std::wstring& hiveFile)
    : calls_(calls), mountName_(std::move(mountName)), error_(HiveFileError(hiveFile)),
      loadAttempted_(error_ == ERROR_SUCCESS) {
    if (loadAttempted_) {
        error_ = calls_.load(mountName_, hiveFile);
    }
}

LONG LoadedHive::Unload() {
    if (!loadAttempted_) {
        return ERROR_SUCCESS;
    }
    loadAttempted_ = false;
    const LONG status = UnloadMount(calls_, mountName_);
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

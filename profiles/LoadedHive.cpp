#include "profiles/LoadedHive.h"

#include <sddl.h>

#include "base/SecurityRule.h"
#include "base/UniqueHKey.h"
#include "base/UniqueHandle.h"
#include "base/UniqueLocalMemory.h"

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

// One name on the way to the hive, opened as itself and checked; its fault, or
// empty. *missing tells that nothing of the kind wanted has the name: a file
// where the profile folder should be, or a folder at the hive file's name, is
// HiveFileError's to report, as the load would find it.
std::wstring NameFault(const std::wstring& path, bool wantFolder, const FileTrustCalls& trust,
                       UniqueHandle* opened, bool* missing) {
    opened->reset(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, kOpenNoFollow, nullptr));
    if (!opened->valid()) {
        const DWORD error = GetLastError();
        *missing = IsMissingError(error);
        return *missing ? L"" : NotCheckedReason(error);
    }
    const NameCheck check = CheckOpenedName(opened->get(), path, trust);
    if (check.verdict != NameCheck::Verdict::Safe) {
        return check.reason;
    }
    *missing = check.isFolder != wantFolder;
    return L"";
}

bool IsTrustedHiveOwner(PSID owner, const std::wstring& profileSid) {
    PSID profile = nullptr;
    const bool converted = ConvertStringSidToSidW(profileSid.c_str(), &profile) != FALSE;
    const UniqueLocalMemory owned(profile);
    const bool isProfiles = converted && EqualSid(owner, profile) != FALSE;
    const std::string running = RunningAccountSid();
    return isProfiles || IsTrustedAccount(owner) ||
           (!running.empty() && EqualSid(owner, const_cast<char*>(running.data())) != FALSE);
}

} // namespace

HiveCalls WindowsHiveCalls() {
    HiveCalls calls;
    calls.load = [](const std::wstring& mountName, const std::wstring& hiveFile) {
        return RegLoadKeyW(HKEY_USERS, mountName.c_str(), hiveFile.c_str());
    };
    calls.unload = [](const std::wstring& mountName) {
        return RegUnLoadKeyW(HKEY_USERS, mountName.c_str());
    };
    return calls;
}

std::wstring HiveFileFault(const std::wstring& hiveFile, const std::wstring& profileSid,
                           const FileTrustCalls& trust) {
    const size_t separator = hiveFile.rfind(L'\\');
    if (separator == std::wstring::npos) {
        return L"Not Below A Profile Folder";
    }
    UniqueHandle folder;
    bool missing = false;
    std::wstring fault = NameFault(hiveFile.substr(0, separator), true, trust, &folder, &missing);
    if (!fault.empty() || missing) {
        return fault;
    }
    UniqueHandle file;
    fault = NameFault(hiveFile, false, trust, &file, &missing);
    if (!fault.empty() || missing) {
        return fault;
    }
    UniqueLocalMemory descriptor;
    const DWORD error = trust.security(file.get(), hiveFile, &descriptor);
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (error != ERROR_SUCCESS) {
        return NotCheckedReason(error);
    }
    if (!GetSecurityDescriptorOwner(descriptor.get(), &owner, &defaulted) || owner == nullptr) {
        return L"Owner Not Known";
    }
    return IsTrustedHiveOwner(owner, profileSid) ? L"" : L"Owned By " + SidText(owner);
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

#include <algorithm>

#include "app/PrinterShortCutUpdate.h"
#include "log/LogMessages.h"
#include "log/PatchLog.h"
#include "registry/EnabledPrivileges.h"
#include "registry/LoadedHive.h"
#include "registry/RegistryPaths.h"
#include "registry/UniqueHKey.h"
#include "registry/UserProfiles.h"

namespace {

bool SameSid(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

bool IsLoaded(const std::vector<std::wstring>& loadedSids, const std::wstring& sid) {
    return std::any_of(loadedSids.begin(), loadedSids.end(),
                       [&sid](const std::wstring& loaded) { return SameSid(loaded, sid); });
}

} // namespace

// A hive that is loaded is read where it is: loading its file a second time
// would fail on Windows, and would read a stale copy where it did not.
void PrinterShortCutUpdate::ReadUserProfiles() {
    usersOfPrinter_.clear();
    int profilesRead = 0;
    const std::vector<std::wstring> loadedSids = LoadedUserHives();
    for (const std::wstring& sid : loadedSids) {
        RecordUserKeys(sid, sid);
        ++profilesRead;
    }
    for (const ListedProfile& profile : ListedProfiles()) {
        if (IsLoaded(loadedSids, profile.sid)) {
            continue;
        }
        const LONG error = ReadProfileHive(profile);
        if (error == ERROR_SUCCESS) {
            ++profilesRead;
        } else {
            WriteLog(kProfileNotRead + profile.sid + L", " + profile.hiveFile + L", error " +
                         std::to_wstring(error),
                     &logFile);
        }
    }
    WriteLog(kProfilesRead + std::to_wstring(profilesRead), &logFile);
}

// Mounts the profile's hive file only for as long as it takes to look for the
// models' keys; the privileges that mounting needs are enabled for that time only.
LONG PrinterShortCutUpdate::ReadProfileHive(const ListedProfile& profile) {
    if (profile.error != ERROR_SUCCESS) {
        return profile.error;
    }
    const EnabledPrivileges privileges({SE_BACKUP_NAME, SE_RESTORE_NAME});
    if (privileges.error() != ERROR_SUCCESS) {
        return static_cast<LONG>(privileges.error());
    }
    const LoadedHive hive(HiveMountName(), profile.hiveFile);
    if (hive.error() != ERROR_SUCCESS) {
        return hive.error();
    }
    RecordUserKeys(profile.sid, hive.mountName());
    return ERROR_SUCCESS;
}

// Read access only: the tool never writes to a user's hive.
void PrinterShortCutUpdate::RecordUserKeys(const std::wstring& sid, const std::wstring& hiveRoot) {
    for (const PrinterDetails& printer : printers) {
        const std::wstring path = hiveRoot + L"\\" + UserInstallKeyPath(printer.printerName);
        UniqueHKey key;
        if (RegOpenKeyExW(HKEY_USERS, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, key.put()) ==
            ERROR_SUCCESS) {
            usersOfPrinter_[printer.printerName].push_back(sid);
        }
    }
}

bool PrinterShortCutUpdate::IsSetUpForAnyUser(const std::wstring& printerName) {
    const auto found = usersOfPrinter_.find(printerName);
    if (found == usersOfPrinter_.end()) {
        return false;
    }
    WriteLog(kInstalledPrinter + printerName, &logFile);
    WriteLog(kRegistryCheckSuccess, &logFile);
    for (const std::wstring& sid : found->second) {
        WriteLog(kUserProfile + sid, &logFile);
    }
    return true;
}

#include "profiles/UserKeySearch.h"

#include <algorithm>

#include "profiles/EnabledPrivileges.h"
#include "registry/UniqueHKey.h"

namespace {

bool SameSid(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

bool IsLoaded(const std::vector<std::wstring>& loadedSids, const std::wstring& sid) {
    return std::any_of(loadedSids.begin(), loadedSids.end(),
                       [&sid](const std::wstring& loaded) { return SameSid(loaded, sid); });
}

// The listed profiles whose hives are not loaded. A hive that is loaded is read
// where it is: loading its file a second time would fail on Windows, and would
// read a stale copy where it did not.
std::vector<ListedProfile> SignedOutProfiles(const std::vector<std::wstring>& loadedSids) {
    std::vector<ListedProfile> signedOut;
    for (ListedProfile& profile : ListedProfiles()) {
        if (!IsLoaded(loadedSids, profile.sid)) {
            signedOut.push_back(std::move(profile));
        }
    }
    return signedOut;
}

} // namespace

UserKeySearch::UserKeySearch(const HiveCalls& calls, const std::vector<std::wstring>& keyPaths)
    : calls_(calls), mountName_(HiveMountName(GetCurrentProcessId())), keyPaths_(keyPaths),
      missing_(keyPaths.begin(), keyPaths.end()) {}

SearchReport UserKeySearch::Find() {
    if (missing_.empty()) {
        return report_; // nothing to look for: not even the profiles are listed
    }
    const std::vector<std::wstring> loadedSids = LoadedUserHives();
    for (const std::wstring& sid : loadedSids) {
        if (!ShouldReadAnother()) {
            break;
        }
        ReadInPlace(sid);
    }
    for (const ListedProfile& profile : SignedOutProfiles(loadedSids)) {
        if (!ShouldReadAnother()) {
            break;
        }
        ReadFromFile(profile);
    }
    if (!missing_.empty()) {
        NoteFailedProfiles();
    }
    return report_;
}

// The one rule of the search: another profile is read only while some key is
// still missing. And once a hive it mounted could not be unloaded, it mounts no
// other: the mount name is taken, and each further mount would risk one more
// user's sign-in.
bool UserKeySearch::ShouldReadAnother() const {
    return !missing_.empty() && !hiveStuck_;
}

void UserKeySearch::ReadInPlace(const std::wstring& sid) {
    RecordKeysUnder(sid, sid);
    ++report_.profilesRead;
}

void UserKeySearch::ReadFromFile(const ListedProfile& profile) {
    LONG unloadError = ERROR_SUCCESS;
    const LONG readError = MountAndRead(profile, &unloadError);
    if (readError != ERROR_SUCCESS) {
        report_.notes.push_back(
            {ProfileNote::Kind::NotRead, profile.sid, profile.hiveFile, readError});
    }
    if (unloadError != ERROR_SUCCESS) {
        hiveStuck_ = true;
        report_.notes.push_back(
            {ProfileNote::Kind::NotUnloaded, profile.sid, HiveMountPath(mountName_), unloadError});
    }
}

// In this order: privileges, then the hive, then the keys inside it, each
// released before the one it needs.
LONG UserKeySearch::MountAndRead(const ListedProfile& profile, LONG* unloadError) {
    if (profile.error != ERROR_SUCCESS) {
        return profile.error;
    }
    const EnabledPrivileges privileges({SE_BACKUP_NAME, SE_RESTORE_NAME});
    if (privileges.error() != ERROR_SUCCESS) {
        return static_cast<LONG>(privileges.error());
    }
    LoadedHive hive(calls_, mountName_, profile.hiveFile);
    if (hive.error() == ERROR_SUCCESS) {
        RecordKeysUnder(profile.sid, hive.mountName());
        ++report_.profilesRead;
    }
    *unloadError = hive.Unload();
    return hive.error();
}

// Every key is looked for, not only the missing ones, so that the report names
// every profile read that holds it. Read access only: the tool never writes to
// a user's hive.
void UserKeySearch::RecordKeysUnder(const std::wstring& sid, const std::wstring& hiveRoot) {
    for (const std::wstring& keyPath : keyPaths_) {
        const std::wstring path = hiveRoot + L"\\" + keyPath;
        UniqueHKey key;
        if (RegOpenKeyExW(HKEY_USERS, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, key.put()) ==
            ERROR_SUCCESS) {
            report_.holders[keyPath].push_back(sid);
            missing_.erase(keyPath);
        }
    }
}

// A key found nowhere may be in a profile that Windows marked as failed.
void UserKeySearch::NoteFailedProfiles() {
    for (const ListedProfile& profile : FailedProfiles()) {
        report_.notes.push_back(
            {ProfileNote::Kind::FailedState, profile.sid, profile.hiveFile, profile.error});
    }
}

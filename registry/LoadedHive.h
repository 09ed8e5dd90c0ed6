#pragma once

#include <windows.h>

#include <string>
#include <utility>

// A hive file mounted as HKEY_USERS\<mountName> for the holder's lifetime.
// Windows refuses to unload a hive while a key inside it is open, so keys
// opened in it must be held in a narrower scope than the holder. Loading needs
// SeRestorePrivilege and SeBackupPrivilege enabled for as long as the holder lives.
class LoadedHive {
  public:
    LoadedHive(std::wstring mountName, const std::wstring& hiveFile)
        : mountName_(std::move(mountName)),
          error_(RegLoadKeyW(HKEY_USERS, mountName_.c_str(), hiveFile.c_str())) {}
    LoadedHive(const LoadedHive&) = delete;
    LoadedHive& operator=(const LoadedHive&) = delete;
    // Unloads after a failed load too: Wine leaves an empty hive mounted under
    // the name when the file is damaged. Where nothing is mounted the call just
    // fails; the name is the tool's own, so it unloads nothing of anyone else's.
    ~LoadedHive() { RegUnLoadKeyW(HKEY_USERS, mountName_.c_str()); }

    LONG error() const { return error_; }
    // The path of the hive's root below HKEY_USERS.
    const std::wstring& mountName() const { return mountName_; }

  private:
    std::wstring mountName_;
    LONG error_;
};

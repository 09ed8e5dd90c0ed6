#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "base/PublicNames.h"
#include "base/FilesByHandle.h"

// The two calls that mount and unmount a hive file under HKEY_USERS. The tool
// makes Windows' own; the tests put in calls that behave as Windows does where
// Wine is laxer: a load that creates a missing file, an unload that is refused
// while some other process holds a key in the hive.
struct HiveCalls {
    std::function<LONG(const std::wstring& mountName, const std::wstring& hiveFile)> load;
    std::function<LONG(const std::wstring& mountName)> unload;
    // How the hive file and its folder are asked what they are before the
    // load (HiveFileFault); the tests answer an owner Wine cannot show.
    FileTrustCalls trust = WindowsFileTrustCalls();
};

HiveCalls WindowsHiveCalls();

// The tool mounts a profile's hive as HKEY_USERS\TamrelShortCutUpdate-<process id>:
// a name of its own, so that it never meets a user's hive or another copy's mount,
// and that a later run can tell which copy left a mount behind.

std::wstring HiveMountName(DWORD processId);
// The mount as the log names it: HKEY_USERS\<mountName>.
std::wstring HiveMountPath(const std::wstring& mountName);

// Windows refuses to unload a hive while any process holds a key open in it,
// as security software and services do. So the unload is tried again,
// kUnloadAttempts times with kUnloadPauseMs between them (under three seconds
// in all), and never forced: forcing would pull the hive from under the
// process that reads it.
// ERROR_SUCCESS: this call unloaded it. ERROR_FILE_NOT_FOUND: nothing is
// mounted under the name (any more). Anything else: it is still mounted.
LONG UnloadMount(const HiveCalls& calls, const std::wstring& mountName);
inline constexpr int kUnloadAttempts = 10;
inline constexpr DWORD kUnloadPauseMs = 300;

// RegLoadKeyW opens the file by its path, with the backup and restore
// privileges, in a folder that its user owns. So before the load the file is
// checked by handle, as a shortcut's name is: its folder and the file itself
// opened without following a link, each reached through none and no reparse
// point, the file a plain file of one name, owned by the profile's own SID,
// SYSTEM, Administrators or the account the tool runs as. The reason it
// fails, in the log's words, or an empty string when it passes or is not
// there (a missing file is LoadedHive's to report). The check holds nothing: the load opens
// the file again by its path, a window that design\SECURITY.txt weighs.
std::wstring HiveFileFault(const std::wstring& hiveFile, const std::wstring& profileSid,
                           const FileTrustCalls& trust);

// A hive file mounted for the holder's lifetime. Keys opened in it must be
// closed before Unload(), since Windows keeps a hive with open keys mounted.
// Mounting needs SeRestorePrivilege and SeBackupPrivilege enabled for as long
// as the holder lives.
class LoadedHive {
  public:
    // Mounts the file only when it exists and is a file: RegLoadKeyW creates a
    // missing hive file, and would leave a new, empty registry in the user's
    // profile folder.
    LoadedHive(const HiveCalls& calls, std::wstring mountName, const std::wstring& hiveFile);
    LoadedHive(const LoadedHive&) = delete;
    LoadedHive& operator=(const LoadedHive&) = delete;
    ~LoadedHive() { Unload(); }

    // ERROR_SUCCESS when the hive is mounted; otherwise why it is not.
    LONG error() const { return error_; }
    // The path of the hive's root below HKEY_USERS.
    const std::wstring& mountName() const { return mountName_; }

    // ERROR_SUCCESS when nothing is left mounted under the name; otherwise the
    // error of the last refused unload. Also after a failed load: Wine leaves
    // an empty hive mounted under the name when the file is damaged.
    LONG Unload();

  private:
    const HiveCalls& calls_;
    std::wstring mountName_;
    LONG error_;
    bool loadAttempted_;
};

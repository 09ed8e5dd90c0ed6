#pragma once

// Every name an administrator meets on a machine the tool ran on, in one place.
// They are its files, its registry keys and values, its lock, and the switches' effects. The
// deployment guide, the design documents and the scripts use the same names.

// The log, in the temporary folder of the account the tool runs as.
inline constexpr const wchar_t* kLogFileName = L"TamrelShortCutUpdate.txt";

// The argument the patch gives the models' shortcuts.
inline constexpr const wchar_t* kStartArgument = L"-Start KTZDevicePage";

// The vendor's keys, below HKEY_LOCAL_MACHINE (64-bit view) and a user's hive.
inline constexpr const wchar_t* kInstalledProductsKeyPath = L"SOFTWARE\\Orvex\\InstalledProducts\\";
inline constexpr const wchar_t* kUserProductsKeyPath = L"Software\\Orvex\\";
// Below a model's key: the patch flag and the records of what the patch replaced.
inline constexpr const wchar_t* kPatchRunKeyName = L"PatchRun";
inline constexpr const wchar_t* kPatchFlagValue = L"HISTORY";
inline constexpr const wchar_t* kDesktopRecordValue = L"PreviousArgumentsDesktop";
inline constexpr const wchar_t* kProgramGroupRecordValue = L"PreviousArgumentsProgramGroup";

// The tool's own key below HKEY_LOCAL_MACHINE (64-bit view), and its subkeys.
// LastRun is the last fleet run's record. A new one is written under LastRun.New, and the one it
// replaces is kept as LastRun.Old until the new one has the name. SearchedProfiles is the
// search's memory.
inline constexpr const wchar_t* kToolKeyPath = L"SOFTWARE\\TamrelShortCutUpdate";
inline constexpr const wchar_t* kLastRunKeyName = L"LastRun";
inline constexpr const wchar_t* kNewLastRunKeyName = L"LastRun.New";
inline constexpr const wchar_t* kOldLastRunKeyName = L"LastRun.Old";
inline constexpr const wchar_t* kLastRunKeyPath = L"SOFTWARE\\TamrelShortCutUpdate\\LastRun";
inline constexpr const wchar_t* kSearchMemoryKeyPath =
    L"SOFTWARE\\TamrelShortCutUpdate\\SearchedProfiles";

// The vendor's group in the all-users Start menu's Programs folder.
inline constexpr const wchar_t* kVendorGroupFolder = L"Orvex";

// The names beside a shortcut while it is saved: its name plus one of these suffixes.
// The new file, and the original kept until the new one has its name.
inline constexpr const wchar_t* kNewFileSuffix = L".TamrelNew";
inline constexpr const wchar_t* kBackupSuffix = L".TamrelBackup";

// A signed-out user's hive, mounted as HKEY_USERS\<prefix><process id>.
inline constexpr const wchar_t* kHiveMountPrefix = L"TamrelShortCutUpdate-";

// The lock: a file in the Windows folder, and version 2.0.0's mutex.
inline constexpr const wchar_t* kRunLockFileName = L"TamrelShortCutUpdate.lock";
inline constexpr const wchar_t* kEarlierRunLockName = L"Global\\TamrelShortCutUpdate.FleetRun";

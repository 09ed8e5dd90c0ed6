#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace pilot {

// The machine state the pilot's own steps make and read: keys in the 64-bit
// view of HKEY_LOCAL_MACHINE, a signed-out user's hive file, profile entries.

LONG CreateMachineKey(const std::wstring& path);
// A key with everything below it, in the view given (KEY_WOW64_64KEY or
// KEY_WOW64_32KEY; 0 under HKEY_USERS): true when it is gone.
bool DeleteKeyTree(HKEY root, const std::wstring& path, REGSAM view);
void DeleteMachineTree(const std::wstring& path); // HKLM, 64-bit view
bool MachineValueExists(const std::wstring& path, const wchar_t* name);
bool ReadMachineString(const std::wstring& path, const wchar_t* name, std::wstring* text);
bool ReadMachineDword(const std::wstring& path, const wchar_t* name, DWORD* value);
bool ReadMachineStrings(const std::wstring& path, const wchar_t* name,
                        std::vector<std::wstring>* strings);

// A hive file holding Software\Orvex\<model> for each model, written as
// Windows writes hives (RegSaveKeyW), where nothing has the name.
LONG WriteUserHive(const std::wstring& file, const std::vector<std::wstring>& modelNames);

// A ProfileList entry for a user whose profile folder is folder.
LONG ListProfile(const std::wstring& sid, const std::wstring& folder);
void UnlistProfile(const std::wstring& sid);

inline const std::wstring kInstalledProducts = L"SOFTWARE\\Orvex\\InstalledProducts\\";
inline const std::wstring kToolKey = L"SOFTWARE\\TamrelShortCutUpdate";
inline const std::wstring kLastRunKey = L"SOFTWARE\\TamrelShortCutUpdate\\LastRun";
// The user the pilot sets models up for: not signed in, and never was; the SID
// is made up.
inline const wchar_t* const kMadeUpSid = L"S-1-5-21-4107-4108-4109-1801";

} // namespace pilot

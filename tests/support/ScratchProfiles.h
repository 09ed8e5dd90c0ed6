#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "app/PrinterDetails.h"

// The user profiles of a scratch machine: entries under ProfileList, hives
// loaded under HKEY_USERS as for signed-in users, and hive files in profile
// folders as for users who are not signed in. Every SID made here starts with
// kTestSidPrefix, so that the fixture can clear them all.
inline const std::wstring kTestSidPrefix = L"S-1-5-21-7301-7302-7303-";
// The prefix's own user: the account the tests and the tool run as.
inline const std::wstring kRunningUserSid = L"S-1-5-21-0-0-0-1000";

std::wstring TestSid(int relativeId);

// Lists a profile under ProfileList (64-bit view) with the folder as its
// ProfileImagePath, a REG_EXPAND_SZ as Windows writes it.
void ListProfile(const std::wstring& name, const std::wstring& profileFolder);
// Loads HKEY_USERS\<sid>, as a signed-in user's hive, with the models set up.
void SetUpInLoadedHive(const std::wstring& sid, const std::vector<PrinterTableRow>& models);
// Writes a hive file that holds the models' per-user keys, as the NTUSER.DAT of
// a user who is not signed in. Made with RegSaveKeyW, so it is a real hive on
// Windows and Wine's own format under Wine.
void WriteHiveFile(const std::wstring& file, const std::vector<PrinterTableRow>& models);

// Mounts a hive file under HKEY_USERS\mountName, as a copy of the tool does.
void MountHive(const std::wstring& mountName, const std::wstring& file);
bool IsUnderHkeyUsers(const std::wstring& name);

// The names of the keys directly under HKEY_USERS, sorted.
std::vector<std::wstring> HkeyUsersNames();

// Removes every test SID from ProfileList and HKEY_USERS, and unloads any hive
// the tool may have left mounted.
void ClearTestProfiles();

#pragma once

#include <windows.h>

#include <string>
#include <vector>

// A user profile listed under HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList.
struct ListedProfile {
    std::wstring sid;
    std::wstring hiveFile; // ProfileImagePath, expanded, then \NTUSER.DAT
    LONG error;            // why hiveFile could not be named; ERROR_SUCCESS when it could
};

// True for the text form of a SID ("S-1-5-21-..."). Names under HKEY_USERS and
// ProfileList that are not SIDs are skipped: "..._Classes" hives, the ".bak"
// copies Windows leaves after a failed profile load, ".DEFAULT".
bool IsSidText(const std::wstring& name);

// The SIDs of the user hives loaded under HKEY_USERS: the running account's
// and every signed-in user's.
std::vector<std::wstring> LoadedUserHives();

// Every profile of the machine, in the order the registry lists them.
std::vector<ListedProfile> ListedProfiles();

// Where the tool mounts a profile's hive file while it reads it: a name of its
// own, with the process id in it so that two copies running at once never meet.
std::wstring HiveMountName();

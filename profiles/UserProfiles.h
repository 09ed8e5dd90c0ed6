#pragma once

#include <windows.h>

#include <string>
#include <vector>

// A user profile listed under HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList.
struct ListedProfile {
    std::wstring sid;      // the entry's name: the SID, or <SID>.bak for a failed profile
    std::wstring hiveFile; // ProfileImagePath, expanded, then \NTUSER.DAT
    LONG error;            // why hiveFile could not be named; ERROR_SUCCESS when it could
};

// True for the text form of a SID ("S-1-5-21-..."). Names under HKEY_USERS and
// ProfileList that are not SIDs are not user profiles to read: "..._Classes"
// hives, ".DEFAULT", the tool's own mounts, and "<SID>.bak" entries (below).
bool IsSidText(const std::wstring& name);

// Whether names holds name. SIDs and registry key paths alike are compared as
// Windows compares them: without regard to case.
bool ContainsName(const std::vector<std::wstring>& names, const std::wstring& name);

// The SIDs of the user hives loaded under HKEY_USERS: the running account's
// and every signed-in user's.
std::vector<std::wstring> LoadedUserHives();

// Every profile of the machine, in the order the registry lists them.
std::vector<ListedProfile> ListedProfiles();

// The "<SID>.bak" entries of ProfileList. Windows renames a profile's entry so
// when it cannot load that profile, and signs the user in with a temporary
// profile under the plain SID: the .bak entry is the user's real profile, in a
// failed state that an administrator has to repair.
std::vector<ListedProfile> FailedProfiles();

#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "profiles/LoadedHive.h"

// A hive that an earlier copy of the tool mounted and never unloaded: it was
// killed (a deployment agent's time-out) while a user's hive was mounted, or
// Windows refused it the unload. Until it goes, that user cannot sign in to
// their own profile.
struct LeftoverMount {
    std::wstring mountName;
    LONG error; // ERROR_SUCCESS when this run unloaded it
};

// Unloads every HKEY_USERS\TamrelShortCutUpdate-<process id> whose process no
// longer runs; the mount of a copy that still runs is its own business. To be
// called before this copy mounts anything: a mount under this copy's own
// process id is then a leftover too, of an earlier process that had the same id.
// Mounts that vanish by themselves meanwhile are not reported.
std::vector<LeftoverMount> UnloadLeftoverMounts(const HiveCalls& calls);

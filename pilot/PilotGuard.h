#pragma once

#include <string>
#include <vector>

namespace pilot {

// What the pilot must know of a machine before it changes anything on it:
// whether someone manages it, whether it holds Orvex or tool state that the
// kit did not make, and the marker by which the kit knows its own state.

// Where the kit works on the local disk: the Windows drive's TamrelPilot.
std::wstring PilotLocalFolder(); // with a final separator

// Joined to a domain or to Microsoft Entra ID, or enrolled in MDM: each as a
// sentence. What could not be asked goes into unknown: the kit refuses a
// machine it cannot tell apart from a managed one.
struct Management {
    std::vector<std::wstring> found;
    std::vector<std::wstring> unknown;
};
Management ReadManagement();

// The Orvex and tool state on this machine, each item by the name an
// administrator would look for: HKLM\SOFTWARE\Orvex in either view,
// HKLM\SOFTWARE\TamrelShortCutUpdate, Software\Orvex in every hive loaded
// under HKEY_USERS, the Orvex group of the all-users Start menu, the models'
// shortcuts on the Public Desktop, and the kit's own leftovers (its local
// folder, its made-up user's profile entry).
std::vector<std::wstring> FindVendorState();

// The marker: HKLM\SOFTWARE\TamrelPilot in the 64-bit view. The kit writes it,
// flushed, before it makes any of the state above, and removes it last, after
// that state is gone. While it is there, all of that state is the kit's own.
enum class MarkerState { Absent, Present, Unreadable };
MarkerState ReadMarker();
bool WriteMarker();
// __PSLockdownPolicy=4 in the machine's environment, or removed again. The
// marker records it before it is set, so that a run cut short leaves nothing
// constrained once the next run has cleaned up.
bool SetLockdownPolicy(bool on);

// The hives the pilot loads (unloaded first), everything FindVendorState
// finds, a lockdown policy the marker records, then the marker itself; only while the
// marker is there (otherwise it deletes nothing). What could not be removed
// comes back, and the marker then stays for the next run.
std::vector<std::wstring> CleanUpFromMarker();

} // namespace pilot

#pragma once

#include <string>
#include <vector>

#include "pilot/PilotResults.h"

namespace pilot {

// The tool itself, run as SYSTEM by a scheduled task as a deployment runs it,
// through the states that matter, each followed by the four deployment
// scripts under Windows PowerShell 5.1, 64-bit and 32-bit, as SYSTEM through
// the same kind of task:
//   set up   - models set up for a signed-out user's made-up profile and for no user;
//   patched  - /AllUsers; then again with a hive loaded that holds the per-user
//              key of the model set up for nobody (Detect.ps1's loaded-hive branch);
//   refused  - one more model, whose shortcut cannot be replaced: /AllUsers again;
//   undone   - /Undo.
// In Windows Sandbox the scripts of a signed kit run under All Signed, with
// the kit's signer trusted, and every state's scripts run once more in
// Constrained Language Mode (__PSLockdownPolicy, set for the machine only
// while they run). Where no task can run as SYSTEM (Wine), the tool runs as
// this account and the SYSTEM run is reported as not available here; where
// there is no Windows PowerShell, the scripts are.
struct ScenarioSetting {
    std::wstring kitFolder;     // the kit's copy on the local disk
    std::wstring workFolder;    // scratch: profile, hive, outputs
    std::wstring resultsFolder; // where each run's log and task definition are copied
    bool signedKit = false;
    bool throwawayMachine = false; // no machine-wide trust or lockdown there
};

std::vector<Outcome> RunToolScenario(const ScenarioSetting& setting);

// Windows PowerShell 5.1 of the given width, or an empty string with the
// reason it is not there.
std::wstring WindowsPowerShell(bool thirtyTwoBit, std::wstring* whyNot);

} // namespace pilot

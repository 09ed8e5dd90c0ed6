#pragma once

#include <string>
#include <vector>

#include "tests/pilot/PilotResults.h"

namespace pilot {

// The tool itself, run as SYSTEM by a scheduled task as a deployment runs it,
// through the states that matter, each followed by the four deployment
// scripts under Windows PowerShell 5.1, 64-bit and 32-bit:
//   set up   - models set up for a signed-out user's made-up profile and for no user;
//   patched  - /AllUsers;
//   refused  - one more model, whose shortcut cannot be replaced: /AllUsers again;
//   undone   - /Undo.
// Where no task can run as SYSTEM (Wine), the tool runs as this account and
// the SYSTEM run is reported as not available here; where there is no Windows
// PowerShell, the scripts are.
struct ScenarioSetting {
    std::wstring kitFolder;     // the kit's copy on the local disk
    std::wstring workFolder;    // scratch: profile, hive, outputs
    std::wstring resultsFolder; // where each run's log is copied
    bool signedKit = false;
};

std::vector<Outcome> RunToolScenario(const ScenarioSetting& setting);

// Windows PowerShell 5.1 of the given width, or an empty string with the
// reason it is not there.
std::wstring WindowsPowerShell(bool thirtyTwoBit, std::wstring* whyNot);

} // namespace pilot

#pragma once

#include <windows.h>

#include <string>

#include "shortcut/ShortCutFiles.h"
#include "shortcut/ShortCutHandles.h"
#include "shortcut/ShortCutLocation.h"

// What /Undo found in one shortcut, and did with it.
enum class RestoreResult {
    Restored,            // it carried the patch's argument and now carries the previous ones
    SaveFailed,          // it carried the patch's argument, but could not be written back
    CarriesOther,        // it carries other arguments, and is left as it is
    CarriesPatchUnknown, // it carries the patch's argument, and no previous ones are known
    NotThere,            // no file at the path, or no folder above it
    NotShellLink,        // a folder, or a file that is no shell link, has its name
    // A shell link the object cannot load, for a reason no later try can change.
    NotLoadable,
    NotRead, // a shell link, or something that could not be opened, that was not read now
    // The original lies under the backup name and could not be moved back: see putBackError.
    NotPutBack,
    // A folder on the way, or what has the shortcut's name, failed a check: see refusal.
    // The shortcut was not changed.
    NotSafe,
};

struct RestoreOutcome {
    RestoreResult result;
    HRESULT hr; // the call that decided it
    // SaveFailed or NotPutBack: ERROR_SUCCESS, or why the original could not get its name back.
    DWORD putBackError = ERROR_SUCCESS;
    Refusal refusal = {}; // NotSafe
};

// Puts previous back as the arguments of a shortcut that carries exactly the patch's argument.
// A shortcut that carries anything else was changed since the patch, and that change is kept.
// previous is null when no record is known; the shortcut is then left as it is. Every other
// field stays as it is. What a cut run left at the shortcut's name is settled first.
RestoreOutcome RestoreShortCut(const ShortCutLocation& link, const std::wstring* previous,
                               const ReplaceCalls& calls = WindowsReplaceCalls(),
                               const FileTrustCalls& trust = WindowsFileTrustCalls());

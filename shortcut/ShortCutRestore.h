#pragma once

#include <windows.h>

#include <string>

// What /Undo found in one shortcut, and did with it.
enum class RestoreResult {
    Restored,            // it carried the patch's argument and now carries the previous ones
    SaveFailed,          // it carried the patch's argument, but could not be written back
    CarriesOther,        // it carries other arguments, and is left as it is
    CarriesPatchUnknown, // it carries the patch's argument, and no previous ones are known
    NotThere,            // no file at the path, or no folder above it
    NotRead,             // something there that could not be read as a shortcut
};

struct RestoreOutcome {
    RestoreResult result;
    HRESULT hr; // the call that decided it
};

// Puts previous back as the shortcut's arguments, but only where it still
// carries exactly the patch's argument: a shortcut that carries anything else
// was changed since the patch, and that change is kept. previous is null when
// no record is known. Every other field of the shortcut stays as it is.
RestoreOutcome RestoreShortCut(const std::wstring& linkPath, const std::wstring* previous);

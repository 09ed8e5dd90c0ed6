#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "shortcut/ShortCutFiles.h"
#include "shortcut/ShortCutHandles.h"
#include "shortcut/ShortCutLocation.h"

// What a run wants of a shortcut once it has read the arguments it carries.
struct ArgumentsDecision {
    enum class Kind {
        Write,   // save the shortcut with arguments instead
        Leave,   // leave it as it is
        Decline, // a step the change needs failed: see hr; nothing is changed
    };
    Kind kind;
    std::wstring arguments; // Write
    HRESULT hr = S_OK;      // Decline

    static ArgumentsDecision WriteArguments(std::wstring arguments) {
        return {Kind::Write, std::move(arguments)};
    }
    static ArgumentsDecision LeaveAsItIs() { return {Kind::Leave, L""}; }
    static ArgumentsDecision DeclineWith(HRESULT hr) { return {Kind::Decline, L"", hr}; }
};

using DecideArguments = std::function<ArgumentsDecision(const std::wstring& current)>;

// Where the one way of changing a shortcut ended, in its order.
enum class ChangeResult {
    FoldersMissing,      // a folder on the way is not there: neither is the shortcut
    NotSafe,             // a folder or the name failed a check: see refusal
    NotPutBack,          // what a cut save left could not be put back: see putBackError
    Missing,             // nothing has the shortcut's name: see hr
    NotShellLink,        // a folder, or a file too large or without a shell link's header
    Unreadable,          // something there that could not be read now: see hr
    ComNotEntered,       // the thread could not enter a COM apartment: see hr
    ShellLinkNotCreated, // the shell-link object could not be made: see hr
    NotLoaded,           // the object refused the file: see hr
    ArgumentsNotRead,    // see hr
    Declined,            // the decision's hr
    Left,                // the decision was to leave it
    NotSerialized,       // the object could not give the changed shortcut's bytes: see hr
    SaveFailed,          // see hr; putBackError says whether the original has its name
    Saved,               // it carries the decided arguments, on disk
};

struct ChangeOutcome {
    ChangeResult result;
    HRESULT hr = S_OK;
    DWORD putBackError = ERROR_SUCCESS;
    Refusal refusal = {};
};

// Sets the shortcut's arguments as decide chooses: the one way, for the patch and /Undo alike.
// It opens and checks the folders, recovers what a cut save left, then opens, checks and reads
// the shortcut. It asks decide, sets the arguments decide chose, and saves the shortcut through
// a new file, recovering again after the save. Every other field stays as it was. Nothing goes
// to the log: the callers say what the outcome means for them.
ChangeOutcome ChangeShortCutArguments(const ShortCutLocation& link, const DecideArguments& decide,
                                      const FileTrustCalls& trust, const ReplaceCalls& replace);

// Recovers what a cut save left at a shortcut that no model's pass may reach.
// Its folders are opened and checked as for a change. Nothing is touched unless they are all
// there and trusted.
struct ShortCutRecovery {
    FolderState folders;
    Recovery recovery;
};
ShortCutRecovery RecoverShortCut(const ShortCutLocation& link, const FileTrustCalls& trust,
                                 const ReplaceCalls& replace);

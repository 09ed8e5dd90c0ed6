#pragma once

#include <windows.h>

#include <functional>
#include <string>

// The one lock that every run holds from before its log is opened to its
// end, so that two copies never interleave their work on the same shortcuts
// and records: a plain run that patched a model between an /Undo's put-back
// and its removal of the records would leave a patch that no /Undo can take
// back. The name says "FleetRun" since the fleet runs took it first; copies
// of every version keep meeting on it.
//
// A named mutex in the Global\ namespace, one for the whole machine across
// sessions. Its name lives as long as any copy holds a handle to it, so a copy
// that waits holds the same object as the copy that runs, and no third copy
// can make a fresh one meanwhile. A copy that dies leaves it abandoned, which
// the next copy takes as free.
inline constexpr const wchar_t* kRunLockName = L"Global\\TamrelShortCutUpdate.FleetRun";
// Owned by Administrators, and only SYSTEM and Administrators may open it.
// Anyone may create a mutex in Global\ first, but nobody outside those two can
// make either its owner: a lock with another owner, or one that will not let
// an administrator in, was made by someone else to stop the tool.
inline constexpr const wchar_t* kRunLockSecurity = L"O:BAD:P(A;;GA;;;SY)(A;;GA;;;BA)";
// How long a second copy waits: well inside the ten minutes that Group Policy
// gives all startup scripts together.
inline constexpr DWORD kRunLockWaitMs = 5 * 60 * 1000;
// What a copy that did not get the lock returns: ERROR_INSTALL_ALREADY_RUNNING,
// which deployment tools retry by default.
inline constexpr int kRunLockExitCode = 1618;

// The one call that makes or opens the lock. The tool makes Windows' own; the
// tests put in one that acts as Windows does where Wine cannot: a lock whose
// security shuts the caller out.
struct RunLockCalls {
    // CreateMutexExW, not owned on return.
    std::function<HANDLE(const wchar_t* name, SECURITY_ATTRIBUTES* security, DWORD access)> create;
};

RunLockCalls WindowsRunLockCalls();

class RunLock {
  public:
    enum class State {
        Held,       // this copy holds it until the holder goes
        Busy,       // another copy of the tool held it for the whole wait
        Foreign,    // someone else made it: see owner() and error()
        NotCreated, // it could be neither made nor opened: see error()
    };

    RunLock(const RunLockCalls& calls, const wchar_t* name, DWORD waitMs);
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;
    ~RunLock();

    State state() const { return state_; }
    // Foreign: the owner's SID as text, empty when the lock would not tell.
    const std::wstring& owner() const { return owner_; }
    DWORD error() const { return error_; }

  private:
    State Take(const RunLockCalls& calls, const wchar_t* name, DWORD waitMs);
    bool IsOwnedByAdministrators();

    HANDLE mutex_ = nullptr;
    std::wstring owner_;
    DWORD error_ = ERROR_SUCCESS;
    State state_;
};

// How long this run waits for the lock: kRunLockWaitMs, or less when the
// environment variable TAMREL_RUN_LOCK_WAIT_MS says so (the tests shorten it;
// nothing can make it longer).
DWORD RunLockWait();

#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "base/PublicNames.h"
#include "base/FilesByHandle.h"
#include "base/UniqueHandle.h"
#include "base/UniqueLocalMemory.h"

// The one lock that every run holds from before its log is opened to its
// end, so that two copies never interleave their work on the same shortcuts
// and records: a plain run that patched a model between an /Undo's put-back
// and its removal of the records would leave a patch that no /Undo can take
// back.
//
// The lock is an exclusive handle (no sharing) on a file of the tool's own in
// the Windows folder (GetSystemWindowsDirectoryW: C:\Windows), which every
// Windows has, which 32-bit and 64-bit processes see alike, and in which only
// TrustedInstaller, SYSTEM and Administrators may create a file: no standard
// user can make the file first, read or write it while a run holds it, or
// hold it before a run. The folder and the file are opened without following a link
// and checked as the shortcuts' folders and names are; the file, made with an
// access list that lets only SYSTEM and Administrators open it, gets that
// list again each time a run holds it. The file stays between runs, so no
// run ever makes a fresh lock beside one another copy holds; a copy that dies
// leaves nothing held, since Windows closes its handles.
inline constexpr const wchar_t* kRunLockFileSecurity = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";

// Version 2.0.0's lock, a named mutex that any process can make first. This
// release takes it too, after the file, where a copy of 2.0.0 or of this
// release made it (owned by Administrators or SYSTEM), so that the two
// versions never run at once while one replaces the other; one that anyone
// else made, or an object of another kind under its name, is left alone and
// stops nothing.
inline constexpr const wchar_t* kEarlierRunLockSecurity = L"O:BAD:P(A;;GA;;;SY)(A;;GA;;;BA)";

// How long a second copy waits: well inside the ten minutes that Group Policy
// gives all startup scripts together.
inline constexpr DWORD kRunLockWaitMs = 5 * 60 * 1000;

// The calls the lock makes; the tests put in answers Windows gives where Wine
// cannot: a Windows folder that others may write, a file they own.
struct RunLockCalls {
    // The folder the lock file lives in: the Windows folder.
    std::function<std::wstring()> folder;
    // How the folder and the file are asked what they are.
    FileTrustCalls trust;
    // CreateMutexExW, not owned on return, for 2.0.0's lock.
    std::function<HANDLE(const wchar_t* name, SECURITY_ATTRIBUTES* security, DWORD access)>
        createMutex;
    // The security descriptor of an SDDL string; empty, with the last error
    // set, when Windows could not build it.
    std::function<UniqueLocalMemory(const wchar_t* sddl)> descriptor;
};

RunLockCalls WindowsRunLockCalls();

class RunLock {
  public:
    enum class State {
        Held,     // this copy holds it until the holder goes
        Busy,     // another copy held it for the whole wait
        Foreign,  // the lock file is owned by another account: see owner()
        NotSafe,  // the folder or the file failed a check: see path() and reason()
        NotTaken, // the file could not be opened: see path() and error()
    };

    RunLock(const RunLockCalls& calls, DWORD waitMs);
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;
    ~RunLock();

    State state() const { return state_; }
    // Foreign: the owner's SID as text.
    const std::wstring& owner() const { return owner_; }
    // NotSafe and NotTaken: the folder or file, and what was wrong with it.
    const std::wstring& path() const { return path_; }
    const std::wstring& reason() const { return reason_; }
    DWORD error() const { return error_; }

  private:
    State Take(const RunLockCalls& calls, DWORD waitMs);
    State OpenFile(const RunLockCalls& calls, const std::wstring& path, ULONGLONG deadline);
    State CheckFile(const RunLockCalls& calls, const std::wstring& path);
    State TakeEarlierLock(const RunLockCalls& calls, ULONGLONG deadline);
    State NotBuilt(const std::wstring& path);

    UniqueHandle file_;
    UniqueHandle mutex_; // 2.0.0's lock, where a copy of the tool made it
    bool mutexHeld_ = false;
    std::wstring owner_;
    std::wstring path_;
    std::wstring reason_;
    DWORD error_ = ERROR_SUCCESS;
    State state_;
};

// How long this run waits for the lock: kRunLockWaitMs, or less when the
// environment variable TAMREL_RUN_LOCK_WAIT_MS says so (the tests shorten it;
// nothing can make it longer).
DWORD RunLockWait();

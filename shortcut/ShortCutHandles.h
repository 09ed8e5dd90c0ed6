#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "base/UniqueHandle.h"
#include "base/UniqueLocalMemory.h"
#include "shortcut/ShortCutFiles.h"
#include "shortcut/ShortCutLocation.h"

// The result for a shortcut whose path failed a check.
// It is Windows' own error for a path through a mount point it does not trust:
// ERROR_UNTRUSTED_MOUNT_POINT (448).
inline constexpr HRESULT kPathNotSafe = static_cast<HRESULT>(0x800701C0);

// The path a check found unsafe, and why, in the log's words.
struct Refusal {
    std::wstring path;
    std::wstring reason;
};

// One thing RecoverInterruptedSave did, or could not do, at one of the tool's names.
struct RecoveryStep {
    enum class Kind {
        PutBack,    // the backup has the shortcut's name again
        NotPutBack, // the backup could not be moved back: see error
        Removed,    // a leftover's own name is gone
        NotRemoved, // a leftover's name could not be removed: see error
    };
    Kind kind;
    std::wstring path; // the backup or the new file, by the name it had
    DWORD error;
};

// What a cut or failed save left, settled.
struct Recovery {
    std::vector<RecoveryStep> steps;
    // ERROR_SUCCESS when the shortcut, if any, has its name; else why the backup did not get it.
    // The backup then lies under its own name, and nothing has the shortcut's.
    DWORD putBackError = ERROR_SUCCESS;
};

enum class FolderState {
    Trusted, // every folder is open, held and checked
    Missing, // some folder is not there: neither is the shortcut
    Refused, // some folder failed a check: see refusal()
};

// One shortcut, worked on by handle; nothing here follows a link.
// The tool runs as SYSTEM in folders a standard user may reach. So:
// - The shell folder and each folder below it down to the shortcut's are opened without
//   following a reparse point, and held sharing no delete: none can be renamed or replaced
//   meanwhile. Each must be no reparse point, be the folder its path names, and be left by its
//   owner and access list to the accounts a SYSTEM tool trusts (base/SecurityRule.h).
// - The shortcut, its new file and its backup are each opened without following a reparse
//   point. A reparse point or a file of several names is never read, written or renamed.
// Win32 has no open relative to a folder handle, so names are opened by full path inside the
// held folders. A name that is read, put back or flushed has its handle's final path checked.
class ShortCutHandles {
  public:
    ShortCutHandles(const ShortCutLocation& location, const FileTrustCalls& trust,
                    const ReplaceCalls& replace);
    ShortCutHandles(const ShortCutHandles&) = delete;
    ShortCutHandles& operator=(const ShortCutHandles&) = delete;

    // Opens, checks and holds each folder from the shell folder down to the shortcut's.
    FolderState OpenFolders();

    // Settles what a cut or failed save left beside the shortcut; needs OpenFolders.
    // Called before anything else touches the shortcut, and again after a save. When nothing has
    // the shortcut's name and its backup is a file of one name, the backup is renamed back. A
    // backup proved a link or a file of several names is removed instead, so it never blocks the
    // shortcut. One that could not be checked, or is a folder, stays and counts as not put back.
    // Then the new file's name goes, and the backup's once the shortcut is in place. A removal
    // takes only the leftover's own name: no other file is touched. A step that meets another
    // program's handle is tried again for about a second.
    Recovery RecoverInterruptedSave();

    // Opens and checks what has the shortcut's name, and reads it whole; needs OpenFolders.
    // The handle is kept until Save. A file too large for a shell link is not read.
    ShortCutFileKind OpenShortCut(DWORD* error);
    // What OpenShortCut read.
    const std::string& bytes() const { return bytes_; }

    // Saves bytes as the shortcut; S_OK only once it is on disk under its name.
    // The bytes go to a new file beside the shortcut through the tool's own handle, and are
    // flushed. ReplaceFileW puts the new file in place, and gives it the original's access list,
    // attributes and streams. The backup's name is then removed and the shortcut flushed in
    // place. On a failure the caller recovers.
    HRESULT Save(const std::string& bytes);

    const Refusal& refusal() const { return refusal_; }
    const std::wstring& path() const { return location_.path; }

  private:
    // The reason the opened folder or name is not safe; empty when it is.
    std::wstring FolderFault(HANDLE folder, const std::wstring& path, bool* isFolder);
    std::wstring NameFault(HANDLE file, const std::wstring& path, bool* isFolder);
    bool IsFileOfOneName(HANDLE file, const std::wstring& path);
    bool IsThere(const std::wstring& path);
    void PutBackFromBackup(Recovery* recovery);
    void RemoveLeftover(const std::wstring& path, Recovery* recovery);
    // Removes whatever has the name; ERROR_SUCCESS when nothing had it or it is
    // deleted (the name may stay while another handle is open: DeleteByHandle).
    // *existed tells whether something had it.
    DWORD RemoveOwnName(const std::wstring& path, bool* existed = nullptr);
    HRESULT WriteNewFile(const std::string& bytes);
    HRESULT FlushInPlace();

    ShortCutLocation location_;
    const FileTrustCalls& trust_;
    const ReplaceCalls& replace_;
    std::string runningAccount_;
    std::vector<UniqueHandle> folders_;
    UniqueHandle shortCut_;
    std::string bytes_;
    Refusal refusal_;
};

#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "base/Errors.h"
#include "base/UniqueLocalMemory.h"

// Files and folders worked on by handle, each opened as itself and never through a link.
// Each handle is then asked what it has opened.

// The flags of every open here: the name itself, a folder as well as a file.
// FILE_FLAG_OPEN_REPARSE_POINT opens a reparse point itself, never what it names.
// FILE_FLAG_BACKUP_SEMANTICS opens a folder at the name, so it is seen rather than refused.
inline constexpr DWORD kOpenNoFollow = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;

// The questions asked of each opened folder and name.
// The tool asks Windows. The tests answer for a path what Wine cannot show: a reparse tag, an
// owner, an access list.
struct FileTrustCalls {
    // GetFileInformationByHandleEx(file, FileAttributeTagInfo, ...).
    std::function<BOOL(HANDLE file, const std::wstring& path, FILE_ATTRIBUTE_TAG_INFO* info)>
        attributeTag;
    // GetSecurityInfo(file, SE_FILE_OBJECT, owner and DACL, ...); returns its Win32 error.
    std::function<DWORD(HANDLE file, const std::wstring& path, UniqueLocalMemory* descriptor)>
        security;
};

FileTrustCalls WindowsFileTrustCalls();

// What a check of one opened name found.
struct NameCheck {
    enum class Verdict {
        Safe,         // no link, reached through none, a folder or a file of one name
        Link,         // a reparse point, or reached through a link
        SeveralNames, // a file with more than one name
        NotChecked,   // it could not be asked: see error
    };
    Verdict verdict;
    bool isFolder;
    DWORD error;
    std::wstring reason; // the log's words for any verdict but Safe
};

// Checks an opened name: Safe, Link, SeveralNames, or NotChecked with the error.
// A name is safe to work on when it is no reparse point and is reached through no link (its
// final path is path). A file must also have no other name, which would share what is done to it.
NameCheck CheckOpenedName(HANDLE file, const std::wstring& path, const FileTrustCalls& trust);

// Why an opened folder may not be worked in, in the log's words; empty when it may.
// Its name must pass CheckOpenedName, and its owner and access list must leave it to the
// accounts the tool trusts (FolderSecurityFault). A file that passes CheckOpenedName is no fault
// here: *isFolder tells whether it is a folder at all.
std::wstring OpenedFolderFault(HANDLE folder, const std::wstring& path, const FileTrustCalls& trust,
                               PSID runningAccount, bool* isFolder);

// True for a file that is neither a folder nor a reparse point and has no other name.
// Nobody else can then reach it through another name or have it point elsewhere.
bool IsPlainFileOfOneName(const BY_HANDLE_FILE_INFORMATION& info);

// Removes the handle's own name and no other; ERROR_SUCCESS, or the last failed call's error.
// The handle needs DELETE. Where Windows offers POSIX semantics, the name goes when this handle
// closes, even while other handles stay open. A read-only file goes too: where Windows can ignore
// the attribute, or else when it has one name.
// Every change goes through machine::SetFileInformation (base/MachineChanges.h).
DWORD DeleteByHandle(HANDLE file);

// Renames the handle's file to path, never over anything there; ERROR_SUCCESS, or the error.
// The handle needs DELETE.
DWORD RenameByHandle(HANDLE file, const std::wstring& path);

// The reason for a check that could not be made: "Not Checked, error <code>".
std::wstring NotCheckedReason(DWORD error);

// The handle's path as Windows resolved it (GetFinalPathNameByHandleW); empty on failure.
// The \\?\ prefix is cut, and \\?\UNC\server becomes \\server.
std::wstring FinalPath(HANDLE file);

// True when the handle's final path is path, compared ordinally without regard to case.
// A link followed anywhere on the way shows there. A folder or a name reached through a
// junction, a symbolic link or, under Wine, a Unix link has its target's path.
bool IsFinalPath(HANDLE file, const std::wstring& path);

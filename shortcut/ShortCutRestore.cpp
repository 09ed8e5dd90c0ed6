#include "shortcut/ShortCutRestore.h"

#include <objbase.h>

#include "shortcut/ShellLinkFile.h"
#include "shortcut/ShortCutUpdate.h"

namespace {

// Whether there is a shell link to read at the shortcut's name, asked of the
// file system through the shortcut's handle: whether it is there, and whether
// it is a shell link at all, are facts of the file, and the shell-link
// object's errors for them differ between Windows and Wine. false, with what
// decided it, when there is none.
bool IsShellLinkThere(ShortCutHandles* files, RestoreOutcome* outcome) {
    DWORD error = ERROR_SUCCESS;
    switch (files->OpenShortCut(&error)) {
    case ShortCutFileKind::ShellLink:
        return true;
    case ShortCutFileKind::Missing:
        *outcome = {RestoreResult::NotThere, HRESULT_FROM_WIN32(error)};
        return false;
    case ShortCutFileKind::NotShellLink:
        *outcome = {RestoreResult::NotShellLink, S_OK};
        return false;
    case ShortCutFileKind::Refused:
        *outcome = {RestoreResult::NotSafe, kPathNotSafe, ERROR_SUCCESS, files->refusal()};
        return false;
    case ShortCutFileKind::Unreadable:
        break;
    }
    *outcome = {RestoreResult::NotRead, HRESULT_FROM_WIN32(error)};
    return false;
}

// Errors of a load that a later try may not meet: the file was locked or
// shut to this account for now, or memory ran short.
bool MayLoadLater(HRESULT hr) {
    return IsSharingConflict(hr) || hr == E_ACCESSDENIED || hr == STG_E_ACCESSDENIED ||
           hr == E_OUTOFMEMORY;
}

// The shortcut's arguments; false, with why there are none, when they could
// not be read. A file with a shell link's header that the object refuses for
// any other reason will be refused by every later /Undo too.
bool ReadArguments(ShortCutHandles* files, ShellLinkFile* link, std::wstring* arguments,
                   RestoreOutcome* outcome) {
    if (!IsShellLinkThere(files, outcome)) {
        return false;
    }
    // Apartment initialisation is counted; it is left to the process end.
    HRESULT hr = CoInitialize(nullptr);
    if (SUCCEEDED(hr)) {
        hr = link->Create();
    }
    if (SUCCEEDED(hr)) {
        hr = link->Load(files->bytes());
        if (FAILED(hr) && !MayLoadLater(hr)) {
            *outcome = {RestoreResult::NotLoadable, hr};
            return false;
        }
    }
    if (SUCCEEDED(hr)) {
        hr = link->GetArguments(arguments);
    }
    *outcome = {RestoreResult::NotRead, hr};
    return SUCCEEDED(hr);
}

// The folders first: a missing one means no shortcut, an unsafe one that
// nothing is touched, not even what a cut run left.
bool AreFoldersSafe(ShortCutHandles* files, RestoreOutcome* outcome) {
    switch (files->OpenFolders()) {
    case FolderState::Trusted:
        return true;
    case FolderState::Missing:
        *outcome = {RestoreResult::NotThere, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)};
        return false;
    case FolderState::Refused:
        break;
    }
    *outcome = {RestoreResult::NotSafe, kPathNotSafe, ERROR_SUCCESS, files->refusal()};
    return false;
}

} // namespace

RestoreOutcome RestoreShortCut(const ShortCutLocation& link, const std::wstring* previous,
                               const ReplaceCalls& calls, const FileTrustCalls& trust) {
    ShortCutHandles files(link, trust, calls);
    RestoreOutcome notRead = {RestoreResult::NotRead, S_OK};
    if (!AreFoldersSafe(&files, &notRead)) {
        return notRead;
    }
    const DWORD putBack = files.Settle();
    if (putBack != ERROR_SUCCESS) {
        return {RestoreResult::NotPutBack, HRESULT_FROM_WIN32(putBack), putBack};
    }
    ShellLinkFile shellLink;
    std::wstring current;
    if (!ReadArguments(&files, &shellLink, &current, &notRead)) {
        return notRead;
    }
    if (current != kStartArgument) {
        return {RestoreResult::CarriesOther, S_OK};
    }
    if (previous == nullptr) {
        return {RestoreResult::CarriesPatchUnknown, S_OK};
    }
    HRESULT hr = shellLink.SetArguments(*previous);
    std::string bytes;
    if (SUCCEEDED(hr)) {
        hr = shellLink.Save(&bytes);
    }
    if (SUCCEEDED(hr)) {
        hr = files.Save(bytes);
    }
    if (SUCCEEDED(hr)) {
        return {RestoreResult::Restored, hr};
    }
    return {RestoreResult::SaveFailed, hr, files.Settle()};
}

#include "shortcut/ShortCutChange.h"

#include "base/ComApartment.h"
#include "shortcut/ShellLinkFile.h"

namespace {

// A folder or a name on the way failed a check: the shortcut is left as it is.
ChangeOutcome Refused(const ShortCutHandles& files) {
    return {ChangeResult::NotSafe, kPathNotSafe, ERROR_SUCCESS, files.refusal()};
}

// What OpenShortCut found at the name, when it is not a shell link to load.
bool IsShellLinkThere(ShortCutHandles* files, ChangeOutcome* outcome) {
    DWORD error = ERROR_SUCCESS;
    switch (files->OpenShortCut(&error)) {
    case ShortCutFileKind::ShellLink:
        return true;
    case ShortCutFileKind::Missing:
        *outcome = {ChangeResult::Missing, HRESULT_FROM_WIN32(error)};
        return false;
    case ShortCutFileKind::NotShellLink:
        *outcome = {ChangeResult::NotShellLink, E_FAIL};
        return false;
    case ShortCutFileKind::Refused:
        *outcome = Refused(*files);
        return false;
    case ShortCutFileKind::Unreadable:
        break;
    }
    *outcome = {ChangeResult::Unreadable, HRESULT_FROM_WIN32(error)};
    return false;
}

// The shortcut loaded into the object, and the arguments it carries.
bool ReadArguments(ShortCutHandles* files, ShellLinkFile* link, std::wstring* arguments,
                   ChangeOutcome* outcome) {
    HRESULT hr = link->Create();
    if (FAILED(hr)) {
        *outcome = {ChangeResult::ShellLinkNotCreated, hr};
        return false;
    }
    hr = link->Load(files->bytes());
    if (FAILED(hr)) {
        *outcome = {ChangeResult::NotLoaded, hr};
        return false;
    }
    hr = link->GetArguments(arguments);
    if (FAILED(hr)) {
        *outcome = {ChangeResult::ArgumentsNotRead, hr};
        return false;
    }
    return true;
}

bool AreFoldersTrusted(ShortCutHandles* files, ChangeOutcome* outcome) {
    const FolderState state = files->OpenFolders();
    if (state == FolderState::Missing) {
        *outcome = {ChangeResult::FoldersMissing, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)};
    } else if (state != FolderState::Trusted) {
        *outcome = Refused(*files);
    }
    return state == FolderState::Trusted;
}

// The decided arguments, set and saved; after the save, whatever it left
// beside the shortcut is recovered again.
ChangeOutcome SaveWith(ShortCutHandles* files, ShellLinkFile* link, const std::wstring& arguments) {
    HRESULT hr = link->SetArguments(arguments);
    std::string bytes;
    if (SUCCEEDED(hr)) {
        hr = link->Save(&bytes);
    }
    if (FAILED(hr)) {
        return {ChangeResult::NotSerialized, hr};
    }
    hr = files->Save(bytes);
    const Recovery after = files->RecoverInterruptedSave();
    if (FAILED(hr)) {
        return {ChangeResult::SaveFailed, hr, after.putBackError};
    }
    return {ChangeResult::Saved, hr};
}

} // namespace

ChangeOutcome ChangeShortCutArguments(const ShortCutLocation& link, const DecideArguments& decide,
                                      const FileTrustCalls& trust, const ReplaceCalls& replace) {
    ShortCutHandles files(link, trust, replace);
    ChangeOutcome outcome = {ChangeResult::Saved};
    if (!AreFoldersTrusted(&files, &outcome)) {
        return outcome;
    }
    const DWORD putBack = files.RecoverInterruptedSave().putBackError;
    if (putBack != ERROR_SUCCESS) {
        return {ChangeResult::NotPutBack, HRESULT_FROM_WIN32(putBack), putBack};
    }
    if (!IsShellLinkThere(&files, &outcome)) {
        return outcome;
    }
    // The object is released before the apartment is left.
    const ComApartment apartment;
    if (FAILED(apartment.result())) {
        return {ChangeResult::ComNotEntered, apartment.result()};
    }
    ShellLinkFile shellLink;
    std::wstring current;
    if (!ReadArguments(&files, &shellLink, &current, &outcome)) {
        return outcome;
    }
    const ArgumentsDecision decision = decide(current);
    switch (decision.kind) {
    case ArgumentsDecision::Kind::Leave:
        return {ChangeResult::Left};
    case ArgumentsDecision::Kind::Decline:
        return {ChangeResult::Declined, decision.hr};
    case ArgumentsDecision::Kind::Write:
        break;
    }
    return SaveWith(&files, &shellLink, decision.arguments);
}

ShortCutRecovery RecoverShortCut(const ShortCutLocation& link, const FileTrustCalls& trust,
                                 const ReplaceCalls& replace) {
    ShortCutHandles files(link, trust, replace);
    const FolderState folders = files.OpenFolders();
    if (folders != FolderState::Trusted) {
        return {folders, {}};
    }
    return {folders, files.RecoverInterruptedSave()};
}

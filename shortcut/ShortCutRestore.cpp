#include "shortcut/ShortCutRestore.h"

#include "shortcut/ShortCutChange.h"
#include "shortcut/ShortCutUpdate.h"

namespace {

// Load errors a later try may not meet: the file locked or shut to this account for now, or
// memory short. A file with a shell link's header that the object refuses for any other reason
// will be refused by every later /Undo too.
bool MayLoadLater(HRESULT hr) {
    return IsSharingConflict(hr) || hr == E_ACCESSDENIED || hr == STG_E_ACCESSDENIED ||
           hr == E_OUTOFMEMORY;
}

RestoreOutcome AsRestore(const ChangeOutcome& change, RestoreResult left) {
    switch (change.result) {
    case ChangeResult::Saved:
        return {RestoreResult::Restored, change.hr};
    case ChangeResult::Left:
        return {left, S_OK};
    case ChangeResult::FoldersMissing:
    case ChangeResult::Missing:
        return {RestoreResult::NotThere, change.hr};
    case ChangeResult::NotShellLink:
        return {RestoreResult::NotShellLink, S_OK};
    case ChangeResult::NotSafe:
        return {RestoreResult::NotSafe, kPathNotSafe, ERROR_SUCCESS, change.refusal};
    case ChangeResult::NotPutBack:
        return {RestoreResult::NotPutBack, change.hr, change.putBackError};
    case ChangeResult::NotLoaded:
        if (!MayLoadLater(change.hr)) {
            return {RestoreResult::NotLoadable, change.hr};
        }
        break;
    case ChangeResult::NotSerialized:
    case ChangeResult::SaveFailed:
        return {RestoreResult::SaveFailed, change.hr, change.putBackError};
    case ChangeResult::Unreadable:
    case ChangeResult::ComNotEntered:
    case ChangeResult::ShellLinkNotCreated:
    case ChangeResult::ArgumentsNotRead:
    case ChangeResult::Declined:
        break;
    }
    return {RestoreResult::NotRead, change.hr};
}

} // namespace

RestoreOutcome RestoreShortCut(const ShortCutLocation& link, const std::wstring* previous,
                               const ReplaceCalls& calls, const FileTrustCalls& trust) {
    RestoreResult left = RestoreResult::CarriesOther;
    const auto decide = [&](const std::wstring& current) {
        if (current != kStartArgument) {
            left = RestoreResult::CarriesOther;
            return ArgumentsDecision::LeaveAsItIs();
        }
        if (previous == nullptr) {
            left = RestoreResult::CarriesPatchUnknown;
            return ArgumentsDecision::LeaveAsItIs();
        }
        return ArgumentsDecision::WriteArguments(*previous);
    };
    const ChangeOutcome change = ChangeShortCutArguments(link, decide, trust, calls);
    return AsRestore(change, left); // left is what decide said, once it has run
}

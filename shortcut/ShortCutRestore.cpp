#include "shortcut/ShortCutRestore.h"

#include <objbase.h>

#include "shortcut/ShellLinkFile.h"
#include "shortcut/ShortCutUpdate.h"

namespace {

bool IsMissing(HRESULT hr) {
    return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
           hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

// The shortcut's arguments, or why there are none to look at.
RestoreOutcome ReadArguments(ShellLinkFile* link, const std::wstring& linkPath,
                             std::wstring* arguments) {
    // Apartment initialisation is counted; it is left to the process end.
    HRESULT hr = CoInitialize(nullptr);
    if (SUCCEEDED(hr)) {
        hr = link->Create();
    }
    if (SUCCEEDED(hr)) {
        hr = link->Load(linkPath);
        if (IsMissing(hr)) {
            return {RestoreResult::NotThere, hr};
        }
    }
    if (SUCCEEDED(hr)) {
        hr = link->GetArguments(arguments);
    }
    return {RestoreResult::NotRead, hr};
}

} // namespace

RestoreOutcome RestoreShortCut(const std::wstring& linkPath, const std::wstring* previous) {
    ShellLinkFile link;
    std::wstring current;
    const RestoreOutcome read = ReadArguments(&link, linkPath, &current);
    if (FAILED(read.hr)) {
        return read;
    }
    if (current != kStartArgument) {
        return {RestoreResult::CarriesOther, S_OK};
    }
    if (previous == nullptr) {
        return {RestoreResult::CarriesPatchUnknown, S_OK};
    }
    HRESULT hr = link.SetArguments(*previous);
    if (SUCCEEDED(hr)) {
        hr = link.Save(linkPath);
    }
    return {SUCCEEDED(hr) ? RestoreResult::Restored : RestoreResult::SaveFailed, hr};
}

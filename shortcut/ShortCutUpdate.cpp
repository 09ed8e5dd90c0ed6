#include "shortcut/ShortCutUpdate.h"

#include <objbase.h>

#include "app/PrinterShortCutUpdate.h"
#include "log/LogMessages.h"
#include "log/PatchLog.h"
#include "shortcut/ShellLinkFile.h"
#include "shortcut/ShortCutFiles.h"

// Settles what a cut run left at the shortcut's name, loads the shortcut,
// keeps the arguments it carries, replaces its whole argument string and saves
// it through a new file; every other field of the shortcut stays as it was.
// Nothing is changed unless the old arguments were kept, on disk.
HRESULT PrinterShortCutUpdate::UpdateShortCut(const std::wstring& linkPath,
                                              const KeepArguments& keepPrevious) {
    Log(kShortCutPath + linkPath);
    SettleShortCut(linkPath);
    // Apartment initialisation is counted; it is left to the process end.
    HRESULT hr = CoInitialize(nullptr);
    if (FAILED(hr)) {
        return hr;
    }

    ShellLinkFile link;
    hr = link.Create();
    if (FAILED(hr)) {
        Log(kComInitializationFailed);
    } else {
        hr = link.Load(linkPath);
    }
    if (FAILED(hr)) {
        Log(kShortCutNotFound + linkPath);
        return hr;
    }

    // Arguments that cannot be read cannot be kept either.
    std::wstring previous;
    hr = link.GetArguments(&previous);
    if (SUCCEEDED(hr)) {
        const LONG kept = keepPrevious(previous); // the macro below reads its argument twice
        hr = HRESULT_FROM_WIN32(kept);
    }
    if (FAILED(hr)) {
        Log(kArgumentsNotRecorded + linkPath);
        return hr;
    }

    hr = link.SetArguments(kStartArgument);
    if (SUCCEEDED(hr)) {
        hr = link.Save(linkPath, replaceCalls);
        Log(SUCCEEDED(hr) ? kArgumentAdded : kShortCutSaveFailed + linkPath);
    }
    return hr;
}

HRESULT PrinterShortCutUpdate::ReportUnreachableShortCut(const std::wstring& linkPath) {
    Log(kShortCutPath + linkPath);
    Log(kShortCutNotFound + linkPath);
    return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

#include "shortcut/ShortCutUpdate.h"

#include <objbase.h>

#include "app/PrinterShortCutUpdate.h"
#include "log/LogMessages.h"
#include "log/PatchLog.h"
#include "shortcut/ShellLinkFile.h"
#include "shortcut/ShortCutFiles.h"

// Settles what a cut run left at the shortcut's name (a backup that cannot be
// put back under it is a failure, never a missing shortcut), loads the shortcut,
// keeps the arguments it carries, replaces its whole argument string and saves
// it through a new file; every other field of the shortcut stays as it was.
// Nothing is changed unless the old arguments were kept, on disk.
HRESULT PrinterShortCutUpdate::UpdateShortCut(const std::wstring& linkPath,
                                              const KeepArguments& keepPrevious) {
    Log(kShortCutPath + linkPath);
    const DWORD putBack = SettleShortCut(linkPath);
    if (putBack != ERROR_SUCCESS) {
        ReportShortCutNotPutBack(linkPath, putBack);
        return HRESULT_FROM_WIN32(putBack);
    }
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
    if (FAILED(hr)) {
        return hr;
    }
    hr = link.Save(linkPath, replaceCalls);
    if (SUCCEEDED(hr)) {
        Log(kArgumentAdded);
        return hr;
    }
    Log(kShortCutSaveFailed + linkPath);
    ReportShortCutNotPutBack(linkPath, SettleShortCut(linkPath));
    return hr;
}

// The original then lies under the backup name, where the next run finds it
// and tries again; the log names that file, since nothing has the shortcut's.
void PrinterShortCutUpdate::ReportShortCutNotPutBack(const std::wstring& linkPath, DWORD error) {
    if (error != ERROR_SUCCESS) {
        Log(kShortCutNotPutBack + BackupShortCutPath(linkPath) + ErrorText(error));
    }
}

HRESULT PrinterShortCutUpdate::ReportUnreachableShortCut(const std::wstring& linkPath) {
    Log(kShortCutPath + linkPath);
    Log(kShortCutNotFound + linkPath);
    return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

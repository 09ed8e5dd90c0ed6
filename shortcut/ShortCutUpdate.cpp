#include "shortcut/ShortCutUpdate.h"

#include <objbase.h>

#include "app/PrinterShortCutUpdate.h"
#include "log/LogMessages.h"
#include "log/PatchLog.h"
#include "shortcut/ShellLinkFile.h"
#include "shortcut/ShortCutHandles.h"

// Opens the shortcut's folders and checks them, settles what a cut run left at
// the shortcut's name (a backup that cannot be put back under it is a failure,
// never a missing shortcut), opens and checks the shortcut and reads it, keeps
// the arguments it carries, replaces its whole argument string and saves it
// through a new file; every other field of the shortcut stays as it was.
// Nothing is changed unless the old arguments were kept, on disk, and no
// check found the path unsafe.
HRESULT PrinterShortCutUpdate::UpdateShortCut(const ShortCutLocation& link,
                                              const KeepArguments& keepPrevious) {
    const std::wstring& linkPath = link.path;
    Log(kShortCutPath + linkPath);
    ShortCutHandles files(link, trustCalls, replaceCalls);
    switch (files.OpenFolders()) {
    case FolderState::Trusted:
        break;
    case FolderState::Missing:
        Log(kShortCutNotFound + linkPath);
        return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    case FolderState::Refused:
        return ReportPathNotSafe(files.refusal());
    }
    const DWORD putBack = files.Settle();
    if (putBack != ERROR_SUCCESS) {
        ReportShortCutNotPutBack(linkPath, putBack);
        return HRESULT_FROM_WIN32(putBack);
    }
    ShellLinkFile shellLink;
    HRESULT hr = LoadShortCut(&files, &shellLink);
    if (FAILED(hr)) {
        return hr;
    }

    // Arguments that cannot be read cannot be kept either.
    std::wstring previous;
    hr = shellLink.GetArguments(&previous);
    if (SUCCEEDED(hr)) {
        const LONG kept = keepPrevious(previous); // the macro below reads its argument twice
        hr = HRESULT_FROM_WIN32(kept);
    }
    if (FAILED(hr)) {
        Log(kArgumentsNotRecorded + linkPath);
        return hr;
    }

    hr = shellLink.SetArguments(kStartArgument);
    std::string bytes;
    if (SUCCEEDED(hr)) {
        hr = shellLink.Save(&bytes);
    }
    if (FAILED(hr)) {
        return hr;
    }
    hr = files.Save(bytes);
    if (SUCCEEDED(hr)) {
        Log(kArgumentAdded);
        return hr;
    }
    Log(kShortCutSaveFailed + linkPath);
    ReportShortCutNotPutBack(linkPath, files.Settle());
    return hr;
}

// Reads the shortcut through the handles and loads it into the shell-link
// object. Anything at the name that is no shell link the object can load is
// reported as not found, as the object itself would report it.
HRESULT PrinterShortCutUpdate::LoadShortCut(ShortCutHandles* files, ShellLinkFile* shellLink) {
    const std::wstring& linkPath = files->path();
    DWORD error = ERROR_SUCCESS;
    HRESULT hr = S_OK;
    switch (files->OpenShortCut(&error)) {
    case ShortCutFileKind::ShellLink:
        break;
    case ShortCutFileKind::Refused:
        return ReportPathNotSafe(files->refusal());
    case ShortCutFileKind::NotShellLink:
        hr = E_FAIL;
        break;
    case ShortCutFileKind::Missing:
    case ShortCutFileKind::Unreadable:
        hr = HRESULT_FROM_WIN32(error);
        break;
    }
    // Apartment initialisation is counted; it is left to the process end.
    if (SUCCEEDED(hr)) {
        hr = CoInitialize(nullptr);
        if (FAILED(hr)) {
            return hr;
        }
        hr = shellLink->Create();
        if (FAILED(hr)) {
            Log(kComInitializationFailed);
        } else {
            hr = shellLink->Load(files->bytes());
        }
    }
    if (FAILED(hr)) {
        Log(kShortCutNotFound + linkPath);
    }
    return hr;
}

// The original then lies under the backup name, where the next run finds it
// and tries again; the log names that file, since nothing has the shortcut's.
void PrinterShortCutUpdate::ReportShortCutNotPutBack(const std::wstring& linkPath, DWORD error) {
    if (error != ERROR_SUCCESS) {
        Log(kShortCutNotPutBack + BackupShortCutPath(linkPath) + ErrorText(error));
    }
}

HRESULT PrinterShortCutUpdate::ReportPathNotSafe(const Refusal& refusal) {
    Log(kShortCutPathNotSafe + refusal.path + L", " + refusal.reason);
    return kPathNotSafe;
}

HRESULT PrinterShortCutUpdate::ReportUnreachableShortCut(const std::wstring& linkPath) {
    Log(kShortCutPath + linkPath);
    Log(kShortCutNotFound + linkPath);
    return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

#include "shortcut/ShortCutUpdate.h"

#include <objbase.h>
#include <shlobj.h>
#include <wrl/client.h>

#include "app/PrinterShortCutUpdate.h"
#include "log/LogMessages.h"
#include "log/PatchLog.h"

using Microsoft::WRL::ComPtr;

// Loads the shortcut, replaces its whole argument string and saves it in
// place; every other field of the shortcut stays as it was.
HRESULT PrinterShortCutUpdate::UpdateShortCut(const std::wstring& linkPath) {
    WriteLog(kShortCutPath + linkPath, &logFile);
    // Apartment initialisation is counted; it is left to the process end.
    HRESULT hr = CoInitialize(nullptr);
    if (FAILED(hr)) {
        return hr;
    }

    ComPtr<IPersistFile> file;
    hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&file));
    if (FAILED(hr)) {
        WriteLog(kComInitializationFailed, &logFile);
    } else {
        hr = file->Load(linkPath.c_str(), STGM_READ);
    }
    if (FAILED(hr)) {
        WriteLog(kShortCutNotFound + linkPath, &logFile);
        return hr;
    }

    ComPtr<IShellLinkW> link;
    hr = file.As(&link);
    if (SUCCEEDED(hr)) {
        hr = link->SetArguments(kStartArgument);
    }
    if (SUCCEEDED(hr)) {
        hr = file->Save(linkPath.c_str(), TRUE);
        WriteLog(SUCCEEDED(hr) ? kArgumentAdded : kShortCutSaveFailed + linkPath, &logFile);
    }
    return hr;
}

HRESULT PrinterShortCutUpdate::ReportUnreachableShortCut(const std::wstring& linkPath) {
    WriteLog(kShortCutPath + linkPath, &logFile);
    WriteLog(kShortCutNotFound + linkPath, &logFile);
    return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

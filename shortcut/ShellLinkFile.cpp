#include "shortcut/ShellLinkFile.h"

#include "shortcut/ShortCutUpdate.h"

HRESULT ShellLinkFile::Create() {
    return CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                            IID_PPV_ARGS(file_.ReleaseAndGetAddressOf()));
}

HRESULT ShellLinkFile::Load(const std::wstring& path) {
    return file_->Load(path.c_str(), STGM_READ);
}

// The same object's IShellLinkW, asked for once.
HRESULT ShellLinkFile::Link() {
    return link_ ? S_OK : file_.As(&link_);
}

// GetArguments cuts the string to the buffer silently, so the buffer holds the
// longest string a shortcut can store, and its terminating zero.
HRESULT ShellLinkFile::GetArguments(std::wstring* arguments) {
    HRESULT hr = Link();
    if (FAILED(hr)) {
        return hr;
    }
    std::wstring buffer(kMaxArgumentsLength + 1, L'\0');
    hr = link_->GetArguments(&buffer[0], static_cast<int>(buffer.size()));
    if (SUCCEEDED(hr)) {
        arguments->assign(buffer.c_str());
    }
    return hr;
}

HRESULT ShellLinkFile::SetArguments(const std::wstring& arguments) {
    const HRESULT hr = Link();
    return SUCCEEDED(hr) ? link_->SetArguments(arguments.c_str()) : hr;
}

// Saved without remembering the new name: the object stays the shortcut's.
HRESULT ShellLinkFile::Save(const std::wstring& path, const ReplaceCalls& calls) {
    const std::wstring newPath = NewShortCutPath(path);
    HRESULT hr = file_->Save(newPath.c_str(), FALSE);
    if (SUCCEEDED(hr)) {
        hr = FlushFile(newPath);
    }
    if (FAILED(hr)) {
        SettleShortCut(path);
        return hr;
    }
    return PutNewShortCutInPlace(path, calls);
}

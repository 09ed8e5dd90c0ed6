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
// IPersistFile::Save answers S_FALSE when it saved nothing, so only S_OK
// counts as a new file.
HRESULT ShellLinkFile::SaveNewFile(const std::wstring& newPath) {
    const HRESULT hr = file_->Save(newPath.c_str(), FALSE);
    return hr == S_OK || FAILED(hr) ? hr : E_FAIL;
}

HRESULT ShellLinkFile::Save(const std::wstring& path, const ReplaceCalls& calls) {
    const std::wstring newPath = NewShortCutPath(path);
    HRESULT hr = RetryWhileShared([&] { return SaveNewFile(newPath); });
    if (SUCCEEDED(hr)) {
        hr = RetryWhileShared([&] { return calls.flush(newPath); });
    }
    return SUCCEEDED(hr) ? PutNewShortCutInPlace(path, calls) : hr;
}

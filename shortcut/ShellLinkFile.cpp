#include "shortcut/ShellLinkFile.h"

#include "shortcut/ShortCutUpdate.h"

namespace {

using Microsoft::WRL::ComPtr;

// A stream over a copy of bytes, read from its start.
HRESULT StreamOf(const std::string& bytes, ComPtr<IStream>* stream) {
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, stream->ReleaseAndGetAddressOf());
    ULONG written = 0;
    if (SUCCEEDED(hr) && !bytes.empty()) {
        hr = (*stream)->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    }
    if (SUCCEEDED(hr)) {
        hr = (*stream)->Seek({}, STREAM_SEEK_SET, nullptr);
    }
    return hr;
}

HRESULT BytesOf(IStream* stream, std::string* bytes) {
    ULARGE_INTEGER size = {};
    HRESULT hr = stream->Seek({}, STREAM_SEEK_CUR, &size);
    if (SUCCEEDED(hr)) {
        hr = stream->Seek({}, STREAM_SEEK_SET, nullptr);
    }
    if (FAILED(hr)) {
        return hr;
    }
    bytes->assign(static_cast<size_t>(size.QuadPart), '\0');
    ULONG read = 0;
    hr = bytes->empty() ? S_OK
                        : stream->Read(&(*bytes)[0], static_cast<ULONG>(bytes->size()), &read);
    if (SUCCEEDED(hr)) {
        bytes->resize(read);
    }
    return FAILED(hr) ? hr : S_OK;
}

} // namespace

HRESULT ShellLinkFile::Create() {
    return CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                            IID_PPV_ARGS(stream_.ReleaseAndGetAddressOf()));
}

HRESULT ShellLinkFile::Load(const std::string& bytes) {
    ComPtr<IStream> stream;
    const HRESULT hr = StreamOf(bytes, &stream);
    return SUCCEEDED(hr) ? stream_->Load(stream.Get()) : hr;
}

// The same object's IShellLinkW, asked for once.
HRESULT ShellLinkFile::Link() {
    return link_ ? S_OK : stream_.As(&link_);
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

HRESULT ShellLinkFile::Save(std::string* bytes) {
    ComPtr<IStream> stream;
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    if (SUCCEEDED(hr)) {
        hr = stream_->Save(stream.Get(), TRUE);
    }
    return SUCCEEDED(hr) ? BytesOf(stream.Get(), bytes) : hr;
}

#include "pilot/ShortCutFile.h"

#include <shlobj.h>
#include <wrl/client.h>

using Microsoft::WRL::ComPtr;

namespace {

HRESULT CreateShellLink(ComPtr<IShellLinkW>* link) {
    return CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                            IID_PPV_ARGS(link->ReleaseAndGetAddressOf()));
}

} // namespace

bool ShortCutFields::operator==(const ShortCutFields& other) const {
    return target == other.target && arguments == other.arguments &&
           workingDirectory == other.workingDirectory && iconPath == other.iconPath &&
           iconIndex == other.iconIndex && description == other.description &&
           hotKey == other.hotKey && showCommand == other.showCommand;
}

void PrintTo(const ShortCutFields& fields, std::ostream* out) {
    auto narrow = [](const std::wstring& text) { return std::string(text.begin(), text.end()); };
    *out << "{target \"" << narrow(fields.target) << "\", arguments \"" << narrow(fields.arguments)
         << "\", working directory \"" << narrow(fields.workingDirectory) << "\", icon \""
         << narrow(fields.iconPath) << "\"," << fields.iconIndex << ", description \""
         << narrow(fields.description) << "\", hot key " << fields.hotKey << ", show command "
         << fields.showCommand << "}";
}

ShortCutFields TypicalShortCut() {
    ShortCutFields fields;
    fields.target = L"C:\\windows\\notepad.exe";
    fields.arguments = L"/old --mode classic";
    fields.workingDirectory = L"C:\\windows";
    fields.iconPath = L"C:\\windows\\notepad.exe";
    fields.iconIndex = 0;
    fields.description = L"Orvex printer utility";
    fields.hotKey = MAKEWORD('P', HOTKEYF_CONTROL | HOTKEYF_ALT);
    // Wine 8 writes the show command but always loads it as SW_SHOWNORMAL, so
    // any other value would not survive a load and save there (Windows keeps it).
    fields.showCommand = SW_SHOWNORMAL;
    return fields;
}

ShortCutFields WithArguments(const std::wstring& arguments) {
    ShortCutFields fields = TypicalShortCut();
    fields.arguments = arguments;
    return fields;
}

ShortCutFields PatchedShortCut() {
    ShortCutFields fields = TypicalShortCut();
    fields.arguments = L"-Start KTZDevicePage";
    return fields;
}

HRESULT WriteShortCut(const std::wstring& path, const ShortCutFields& fields) {
    ComPtr<IShellLinkW> link;
    HRESULT hr = CreateShellLink(&link);
    if (FAILED(hr)) {
        return hr;
    }
    link->SetPath(fields.target.c_str());
    link->SetArguments(fields.arguments.c_str());
    link->SetWorkingDirectory(fields.workingDirectory.c_str());
    link->SetIconLocation(fields.iconPath.c_str(), fields.iconIndex);
    link->SetDescription(fields.description.c_str());
    link->SetHotkey(fields.hotKey);
    link->SetShowCmd(fields.showCommand);
    ComPtr<IPersistFile> file;
    hr = link.As(&file);
    return SUCCEEDED(hr) ? file->Save(path.c_str(), TRUE) : hr;
}

HRESULT ReadShortCut(const std::wstring& path, ShortCutFields* fields) {
    ComPtr<IShellLinkW> link;
    HRESULT hr = CreateShellLink(&link);
    ComPtr<IPersistFile> file;
    if (SUCCEEDED(hr)) {
        hr = link.As(&file);
    }
    if (SUCCEEDED(hr)) {
        hr = file->Load(path.c_str(), STGM_READ);
    }
    if (FAILED(hr)) {
        return hr;
    }
    wchar_t text[INFOTIPSIZE] = {};
    link->GetPath(text, INFOTIPSIZE, nullptr, SLGP_RAWPATH);
    fields->target = text;
    // Arguments may be far longer than the other fields: the .lnk format
    // allows 65,535 characters, and GetArguments cuts silently.
    std::wstring arguments(65536, L'\0');
    link->GetArguments(&arguments[0], static_cast<int>(arguments.size()));
    fields->arguments = arguments.c_str();
    link->GetWorkingDirectory(text, INFOTIPSIZE);
    fields->workingDirectory = text;
    link->GetIconLocation(text, INFOTIPSIZE, &fields->iconIndex);
    fields->iconPath = text;
    link->GetDescription(text, INFOTIPSIZE);
    fields->description = text;
    link->GetHotkey(&fields->hotKey);
    link->GetShowCmd(&fields->showCommand);
    return S_OK;
}

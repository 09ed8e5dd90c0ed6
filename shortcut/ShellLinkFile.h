#pragma once

#include <windows.h>
#include <objidl.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <string>

// One shortcut in the shell-link object, loaded from and saved to bytes in memory.
// The bytes come from and go to files the tool opened itself (ShortCutHandles.h), so the object
// never opens a file by its name. Both interfaces are released with the holder, on every path.
class ShellLinkFile {
  public:
    // Creates the in-process shell-link object; the thread must be in a COM apartment.
    HRESULT Create();
    // Loads the shortcut from bytes after Create; the calls below need a successful Load.
    HRESULT Load(const std::string& bytes);
    // The whole argument string, however long the shortcut's is.
    HRESULT GetArguments(std::wstring* arguments);
    HRESULT SetArguments(const std::wstring& arguments);
    // The shortcut as the object would write it to a file.
    HRESULT Save(std::string* bytes);

  private:
    HRESULT Link();

    Microsoft::WRL::ComPtr<IPersistStream> stream_;
    Microsoft::WRL::ComPtr<IShellLinkW> link_;
};

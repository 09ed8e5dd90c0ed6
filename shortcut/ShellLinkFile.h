#pragma once

#include <windows.h>
#include <objidl.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <string>

// One shortcut file as the shell-link object reads and writes it. Both
// interfaces are released with the holder, on every path.
class ShellLinkFile {
  public:
    // Creates the in-process shell-link object; the calling thread must have
    // entered a COM apartment.
    HRESULT Create();
    // Load needs Create first; the others need a successful Load.
    HRESULT Load(const std::wstring& path);
    // The whole argument string, however long the shortcut's is.
    HRESULT GetArguments(std::wstring* arguments);
    HRESULT SetArguments(const std::wstring& arguments);
    // Writes the shortcut back to path.
    HRESULT Save(const std::wstring& path);

  private:
    HRESULT Link();

    Microsoft::WRL::ComPtr<IPersistFile> file_;
    Microsoft::WRL::ComPtr<IShellLinkW> link_;
};

#pragma once

#include <windows.h>
#include <objidl.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <string>

// One shortcut as the shell-link object reads and writes it, in memory: the
// bytes come from and go to files the tool opened itself (ShortCutHandles.h),
// so the object never opens a file by its name. Both interfaces are released
// with the holder, on every path.
class ShellLinkFile {
  public:
    // Creates the in-process shell-link object; the calling thread must have
    // entered a COM apartment.
    HRESULT Create();
    // Load needs Create first; the others need a successful Load.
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

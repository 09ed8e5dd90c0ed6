#pragma once

#include <windows.h>
#include <objidl.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <string>

#include "shortcut/ShortCutFiles.h"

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
    // Writes the shortcut back to path through a new file beside it, flushed
    // and then put in place (ShortCutFiles.h). S_OK only once the shortcut is
    // on disk under its name. On a failure the caller settles what was left
    // (SettleShortCut): a failed step may leave the new file, or the original
    // under its backup name.
    HRESULT Save(const std::wstring& path, const ReplaceCalls& calls);

  private:
    HRESULT SaveNewFile(const std::wstring& newPath);
    HRESULT Link();

    Microsoft::WRL::ComPtr<IPersistFile> file_;
    Microsoft::WRL::ComPtr<IShellLinkW> link_;
};

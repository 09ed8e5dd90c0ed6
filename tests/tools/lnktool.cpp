// Makes the shortcuts of the demo machine, the way a printer installer would.
//   lnktool create PATH ARGUMENTS   writes a typical shortcut with these arguments
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "pilot/ShortCutFile.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 4 || std::wstring(argv[1]) != L"create") {
        fwprintf(stderr, L"usage: lnktool create PATH ARGUMENTS\n");
        return 2;
    }
    CoInitialize(nullptr);
    const std::wstring path = argv[2];
    ShortCutFields fields = TypicalShortCut();
    fields.arguments = argv[3];
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    const HRESULT hr = WriteShortCut(path, fields);
    if (FAILED(hr)) {
        fwprintf(stderr, L"lnktool: cannot write %ls (0x%08lx)\n", path.c_str(),
                 static_cast<unsigned long>(hr));
        return 1;
    }
    return 0;
}

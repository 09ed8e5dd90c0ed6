// Loads a DLL by its bare name, as Windows' own DLLs do when they load another
// while a program runs, and exits with 0 when the load found it or with the
// error LoadLibraryW gave. With --harden it first makes the same call the tool
// makes on its entry point's first line.
//   dll_search_probe [--harden] NAME
#include <windows.h>

#include <cwchar>

#include "app/ProcessHardening.h"

int wmain(int argc, wchar_t** argv) {
    const bool harden = argc == 3 && wcscmp(argv[1], L"--harden") == 0;
    if (argc != (harden ? 3 : 2)) {
        return ERROR_BAD_ARGUMENTS;
    }
    if (harden) {
        HardenProcess();
    }
    const HMODULE module = LoadLibraryW(argv[argc - 1]);
    if (module == nullptr) {
        return static_cast<int>(GetLastError());
    }
    FreeLibrary(module);
    return 0;
}

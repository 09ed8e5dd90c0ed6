// The benchmark's baseline: a GUI program that imports the same system DLLs as
// the tool and does nothing, so that the difference is the tool's own work.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

namespace {
// Referenced, never called: each keeps its DLL in the import table.
void* volatile gImports[] = {reinterpret_cast<void*>(&RegCloseKey),
                             reinterpret_cast<void*>(&SHGetSpecialFolderPathW),
                             reinterpret_cast<void*>(&CoInitialize)};
} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    return gImports[0] != nullptr ? 1 : 0;
}

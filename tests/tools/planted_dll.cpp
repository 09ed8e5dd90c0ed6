// A DLL that anyone could put beside a program: the hardening test places it
// beside dll_search_probe.exe and asks whether a load by its bare name finds it.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}

// Keeps the Wine prefix's desktop in use for as long as it runs. Wine ends the
// desktop process (explorer.exe /desktop) a moment after the last program that
// used it; the next one starts it again and it inherits that program's output.
// Under CTest such a desktop holds the test's pipe open, and the test waits for
// it. The scripts start this program, with no output of its own, before any
// test, and end it with the prefix.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    GetDesktopWindow(); // connects to the desktop, starting its process
    Sleep(INFINITE);
    return 0;
}

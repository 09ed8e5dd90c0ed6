#include "app/PrinterShortCutUpdate.h"

// Until the registry checks exist, every model counts as not installed, so a
// run changes nothing on the machine.
bool PrinterShortCutUpdate::IsPrinterInstalled(const std::wstring&, const std::wstring&) {
    return false;
}

DWORD PrinterShortCutUpdate::IsPatchApplied(const std::wstring&) {
    return 0;
}

bool PrinterShortCutUpdate::SetPatchFlag(const std::wstring&) {
    return false;
}

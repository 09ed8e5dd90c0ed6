#include "app/PrinterShortCutUpdate.h"

// Not reached until models can be found installed.
HRESULT PrinterShortCutUpdate::UpdateShortCut(const std::wstring&) {
    return E_NOTIMPL;
}

HRESULT PrinterShortCutUpdate::ReportUnreachableShortCut(const std::wstring&) {
    return E_NOTIMPL;
}

#pragma once

#include <windows.h>

#include <string>

#include "app/PrinterDetails.h"

struct ShortCutLocation;

inline constexpr const wchar_t* kLogFileName = L"TamrelShortCutUpdate.txt";

// The one object of a run: the printer table, the open log, and the
// per-printer checks and actions of the patch pass.
class PrinterShortCutUpdate {
  public:
    PrinterShortCutUpdate() = default;
    PrinterShortCutUpdate(const PrinterShortCutUpdate&) = delete;
    PrinterShortCutUpdate& operator=(const PrinterShortCutUpdate&) = delete;
    virtual ~PrinterShortCutUpdate();

    int InitPrinterList();
    // Opens the log and patches every installed, unpatched model; true when at
    // least one model went through the patch steps.
    bool Run();

    // registry/
    bool IsPrinterInstalled(const std::wstring& printerName, const std::wstring& productGuid);
    DWORD IsPatchApplied(const std::wstring& productGuid);
    bool SetPatchFlag(const std::wstring& productGuid);

    // shortcut/
    HRESULT UpdateShortCut(const std::wstring& linkPath);
    HRESULT ReportUnreachableShortCut(const std::wstring& linkPath);

    HANDLE logFile = INVALID_HANDLE_VALUE;
    PrinterDetails printers[kPrinterCount];

  private:
    void PatchPrinter(const PrinterDetails& printer);
    void PatchShortCut(const ShortCutLocation& link);
};

#include "app/PrinterShortCutUpdate.h"

#include "app/ShortCutPaths.h"
#include "log/LogMessages.h"
#include "log/PatchLog.h"

PrinterShortCutUpdate::~PrinterShortCutUpdate() {
    // The process would release the handle anyway; closing it here keeps the
    // object usable more than once in a process (the tests rely on that).
    if (logFile != INVALID_HANDLE_VALUE) {
        CloseHandle(logFile);
    }
}

int PrinterShortCutUpdate::InitPrinterList() {
    for (int i = 0; i < kPrinterCount; ++i) {
        printers[i] = PrinterDetails(kPrinterTable[i].printerName, kPrinterTable[i].productGuid);
    }
    return 1;
}

bool PrinterShortCutUpdate::Run() {
    OpenLog(kLogFileName, &logFile, logFileCalls);
    WriteLog(kLogStarted, &logFile);
    if (allUsers) {
        ReadUserProfiles();
    }

    bool anyPatched = false;
    for (const PrinterDetails& printer : printers) {
        if (!IsPrinterInstalled(printer.printerName, printer.productGuid)) {
            continue;
        }
        if (IsPatchApplied(printer.productGuid) != 0) {
            continue;
        }
        PatchPrinter(printer);
        anyPatched = true;
    }
    return anyPatched;
}

// Both shortcuts are attempted and the flag is written whatever they return:
// the flag records that the model was handled.
void PrinterShortCutUpdate::PatchPrinter(const PrinterDetails& printer) {
    PatchShortCut(DesktopShortCutPath(printer.printerName), printer.productGuid,
                  ShortCutPlace::Desktop);
    PatchShortCut(ProgramGroupShortCutPath(printer.printerName), printer.productGuid,
                  ShortCutPlace::ProgramGroup);
    if (SetPatchFlag(printer.productGuid)) {
        WriteLog(kRegistryFlagAdded, &logFile);
    }
}

// A path whose folder the shell could not name is never opened: it would
// point at the root of the current drive, where some other file may lie.
void PrinterShortCutUpdate::PatchShortCut(const ShortCutLocation& link,
                                          const std::wstring& productGuid, ShortCutPlace place) {
    if (link.folderFound) {
        UpdateShortCut(link.path, [&productGuid, place](const std::wstring& previous) {
            return KeepPreviousArguments(productGuid, place, previous);
        });
    } else {
        ReportUnreachableShortCut(link.path);
    }
}

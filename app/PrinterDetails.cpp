#include "app/PrinterDetails.h"

#include <utility>

PrinterDetails::PrinterDetails(std::wstring name, std::wstring guid)
    : printerName(std::move(name)), productGuid(std::move(guid)) {}

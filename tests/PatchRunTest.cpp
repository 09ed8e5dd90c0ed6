#include "tests/support/ScratchMachine.h"

namespace {

const std::wstring kStartLine = L"  **********TamrelShortCutUpdate logging started************";
const std::wstring kCompletedLine = L"  Tamrel ShortCut Update patch Completed SuccessFully...";
const std::wstring kFailedLine = L"  Tamrel ShortCut Update patch failed";
const std::wstring kRegistryCheckLine = L"  Registr Check:    Success";
const std::wstring kFlagAddedLine = L"  Successfully added Registry Flag";

std::wstring InstalledLine(const PrinterTableRow& printer) {
    return std::wstring(L"  Installed Printer: ") + printer.printerName;
}

std::wstring FlagPathLine(const PrinterTableRow& printer) {
    return std::wstring(L"  Registry Flag Path:SOFTWARE\\Orvex\\InstalledProducts\\") +
           printer.productGuid + L"\\PatchRun";
}

bool IsShortCutLine(const std::wstring& line) {
    return line.rfind(L"  ShortCutPath:", 0) == 0 || line.rfind(L"  !! ", 0) == 0 ||
           line == L"  Succesfuly added the arguement";
}

// The log's lines about installation and flags, in order.
std::vector<std::wstring> RegistryLines(const std::wstring& log) {
    std::vector<std::wstring> lines;
    for (const std::wstring& line : LogLines(log)) {
        if (!IsShortCutLine(line)) {
            lines.push_back(line);
        }
    }
    return lines;
}

using PatchRun = ScratchMachine;

TEST_F(PatchRun, InstalledModelIsPatchedOnceAndTheSecondRunPatchesNothing) {
    const PrinterTableRow& printer = kPrinterTable[2];
    Install(printer);

    const ToolRun first = RunTool();

    EXPECT_EQ(0u, first.exitCode);
    EXPECT_TRUE(HasPatchFlag(printer));
    EXPECT_EQ((std::vector<std::wstring>{kStartLine, InstalledLine(printer), kRegistryCheckLine,
                                         FlagPathLine(printer), kFlagAddedLine, kCompletedLine}),
              RegistryLines(first.log));

    const ToolRun second = RunTool();

    EXPECT_EQ(1u, second.exitCode);
    EXPECT_EQ(LogText({kStartLine, InstalledLine(printer), kRegistryCheckLine, kFailedLine}),
              second.log);
}

TEST_F(PatchRun, EveryQualifyingModelIsHandledInTableOrder) {
    Install(kPrinterTable[5]);
    Install(kPrinterTable[0]);
    Install(kPrinterTable[3]);
    InstallForMachine(kPrinterTable[1]); // not set up for this user
    InstallForUser(kPrinterTable[4]);    // not installed on the machine
    Install(kPrinterTable[6]);
    WriteFlag(kPrinterTable[6], 1); // patched before
    Install(kPrinterTable[7]);
    WriteFlag(kPrinterTable[7], 0); // a zero flag is no flag

    const ToolRun run = RunTool();

    EXPECT_EQ(0u, run.exitCode);
    std::vector<std::wstring> expected = {kStartLine};
    for (int row : {0, 3, 5, 6, 7}) {
        expected.push_back(InstalledLine(kPrinterTable[row]));
        expected.push_back(kRegistryCheckLine);
        if (row != 6) {
            expected.push_back(FlagPathLine(kPrinterTable[row]));
            expected.push_back(kFlagAddedLine);
        }
    }
    expected.push_back(kCompletedLine);
    EXPECT_EQ(expected, RegistryLines(run.log));
    for (int row : {0, 3, 5, 6, 7}) {
        EXPECT_TRUE(HasPatchFlag(kPrinterTable[row])) << row;
    }
    for (int row : {1, 2, 4}) {
        RegistryValue flag;
        EXPECT_FALSE(ReadFlag(kPrinterTable[row], &flag)) << row;
    }
}

} // namespace

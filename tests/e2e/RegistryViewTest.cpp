#include "tests/support/ExpectedLog.h"
#include "tests/support/ScratchMachine.h"

// On 64-bit Windows a 32-bit program that does not ask for the 64-bit view
// reads and writes HKLM\SOFTWARE\Wow6432Node instead of HKLM\SOFTWARE. The tool
// always asks for the 64-bit view, so both of its builds see the keys the
// vendor's installer wrote and write the flag where the next run, and the
// administrator's detection rules, look for it.
namespace {

const PrinterTableRow& kPrinter = kPrinterTable[3]; // "Orvex Scriva 2230 series"

using RegistryView = EachToolBuild;

// Every line of a run that patches kPrinter with both shortcuts in place.
std::wstring PatchedLog() {
    std::vector<std::wstring> lines = {kStartLine};
    Append(&lines, PatchedLines(kPrinter));
    lines.push_back(kCompletedLine);
    return LogText(lines);
}

TEST_P(RegistryView, InstallationFoundOnlyInThe32BitViewIsNoInstallation) {
    InstallForMachine(kPrinter, kView32);
    InstallForUser(kPrinter);
    CreateBothShortCuts(kPrinter);
    const std::string desktopBefore = FileBytes(DesktopLink(kPrinter));
    const std::string programGroupBefore = FileBytes(ProgramGroupLink(kPrinter));

    const ToolRun run = RunTool();

    EXPECT_EQ(1u, run.exitCode);
    EXPECT_EQ(LogText({kStartLine, kFailedLine}), run.log);
    EXPECT_EQ(desktopBefore, FileBytes(DesktopLink(kPrinter)));
    EXPECT_EQ(programGroupBefore, FileBytes(ProgramGroupLink(kPrinter)));
    for (REGSAM view : {kView64, kView32}) {
        EXPECT_FALSE(MachineKeyExists(FlagKeyPath(kPrinter), view)) << "view " << view;
    }
}

TEST_P(RegistryView, FlagFoundOnlyInThe32BitViewDoesNotStopThePatch) {
    Install(kPrinter);
    CreateBothShortCuts(kPrinter);
    WriteFlag(kPrinter, 1, kView32);

    const ToolRun run = RunTool();

    EXPECT_EQ(0u, run.exitCode);
    EXPECT_EQ(PatchedLog(), run.log);
    EXPECT_TRUE(HasPatchFlag(kPrinter, kView64));
    EXPECT_EQ(PatchedShortCut(), ShortCutAt(DesktopLink(kPrinter)));
    EXPECT_EQ(PatchedShortCut(), ShortCutAt(ProgramGroupLink(kPrinter)));
}

TEST_P(RegistryView, PatchWritesItsFlagToThe64BitViewOnly) {
    Install(kPrinter);
    CreateBothShortCuts(kPrinter);

    const ToolRun run = RunTool();

    EXPECT_EQ(0u, run.exitCode);
    EXPECT_EQ(PatchedLog(), run.log);
    EXPECT_TRUE(HasPatchFlag(kPrinter, kView64));
    EXPECT_FALSE(MachineKeyExists(L"SOFTWARE\\Orvex", kView32)) << "nothing in Wow6432Node";
}

INSTANTIATE_TEST_SUITE_P(, RegistryView, testing::ValuesIn(kToolBuilds), ToolBuildName);

} // namespace

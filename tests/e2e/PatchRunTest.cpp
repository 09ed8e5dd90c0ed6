/*
 * Installs models in various states, runs the real tool and checks exit code, log, patch flags and
 * shortcuts together. A model counts as patched by its flag alone, so a first run exits with 0
 * after setting at least one flag, and a repeat exits with 1 because nothing is left to do. The
 * tests set up registry and shortcuts before RunTool, and read the results only after any lock is
 * released. Some compare the whole log, others only the lines that RegistryLines keeps.
 */
#include "tests/support/ExpectedLog.h"
#include "tests/support/ScratchMachine.h"

namespace {

// Searching backwards from position 0 can match only at the start, so rfind serves as a prefix
// test. Any line beginning with the "  !! " mark counts, whatever it complains about; tests that
// must see such lines compare the whole log instead.
bool IsShortCutLine(const std::wstring& line) {
    return line.rfind(L"  ShortCutPath:", 0) == 0 || line.rfind(L"  !! ", 0) == 0 ||
           line == kArgumentAdded;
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

using PatchRun = EachToolBuild;

TEST_P(PatchRun, InstalledModelIsPatchedOnceAndTheSecondRunPatchesNothing) {
    const PrinterTableRow& printer = kPrinterTable[2];
    // No shortcuts are created here, so the log comparison for the first run goes through
    // RegistryLines.
    Install(printer);

    const ToolRun first = RunTool();

    EXPECT_EQ(0u, first.exitCode);
    EXPECT_TRUE(HasPatchFlag(printer));
    EXPECT_EQ((std::vector<std::wstring>{kStartLine, InstalledLine(printer), kRegistryCheckLine,
                                         FlagPathLine(printer), kFlagAddedLine, kCompletedLine}),
              RegistryLines(first.log));

    const ToolRun second = RunTool();

    EXPECT_EQ(1u, second.exitCode);
    // The whole log can be compared this time: a flagged model is passed over before its shortcuts
    // are tried, so no shortcut lines appear.
    EXPECT_EQ(LogText({kStartLine, InstalledLine(printer), kRegistryCheckLine, kFailedLine}),
              second.log);
}

TEST_P(PatchRun, EveryQualifyingModelIsHandledInTableOrder) {
    // Installed out of table order on purpose, so that a tool following the order of installation
    // would fail the log comparison.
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
    // Row 6 is already flagged and gets only the installed and check lines; the other four get two
    // more each. With the start and completed lines that makes 1 + 5 * 2 + 4 * 2 + 1 = 20 lines.
    // Rows 1 and 4 are half installed and row 2 not at all, so they leave no line.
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
    // The flag must be absent, not merely zero, for models that did not qualify.
    for (int row : {1, 2, 4}) {
        RegistryValue flag;
        EXPECT_FALSE(ReadFlag(kPrinterTable[row], &flag)) << row;
    }
}

// The eight models in eight different states on one machine.
TEST_P(PatchRun, MachineWithModelsInEveryStateIsPatchedExactlyWhereItShould) {
    const PrinterTableRow* row = kPrinterTable;
    CreateBothShortCuts(row[0]); // shortcuts, but not installed
    Install(row[1]);             // installed, both shortcuts present
    CreateBothShortCuts(row[1]);
    InstallForMachine(row[2]); // installed for the machine only
    CreateBothShortCuts(row[2]);
    InstallForUser(row[3]); // installed for the user only
    Install(row[4]);        // patched before
    WriteFlag(row[4], 1);
    CreateBothShortCuts(row[4]);
    Install(row[5]); // a zero flag: not patched yet
    WriteFlag(row[5], 0);
    CreateBothShortCuts(row[5]);
    Install(row[6]); // installed, shortcuts missing
    Install(row[7]); // installed, desktop shortcut locked
    CreateBothShortCuts(row[7]);
    // Sharing for reading only lets the tool load the shortcut but not write it, so the failure
    // comes at saving and not at opening.
    HANDLE locked = CreateFileW(DesktopLink(row[7]).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, locked);

    const ToolRun first = RunTool();
    // Released before the shortcuts are compared and before the second run, so that only the flag,
    // not the lock, can keep row 7 from being retried.
    CloseHandle(locked);

    EXPECT_EQ(0u, first.exitCode);
    // Rows 0, 2 and 3 are missing since each lacks at least one half of the installation. Row 4
    // stops after the check line because of its flag. For rows 6 and 7, missing or locked
    // shortcuts are reported, yet the remaining steps still run and the flag is still added.
    EXPECT_EQ(LogText({
                  kStartLine,
                  InstalledLine(row[1]),
                  kRegistryCheckLine,
                  PathLine(DesktopLink(row[1])),
                  kArgumentAdded,
                  PathLine(ProgramGroupLink(row[1])),
                  kArgumentAdded,
                  FlagPathLine(row[1]),
                  kFlagAddedLine,
                  InstalledLine(row[4]),
                  kRegistryCheckLine,
                  InstalledLine(row[5]),
                  kRegistryCheckLine,
                  PathLine(DesktopLink(row[5])),
                  kArgumentAdded,
                  PathLine(ProgramGroupLink(row[5])),
                  kArgumentAdded,
                  FlagPathLine(row[5]),
                  kFlagAddedLine,
                  InstalledLine(row[6]),
                  kRegistryCheckLine,
                  PathLine(DesktopLink(row[6])),
                  NotFoundLine(DesktopLink(row[6])),
                  PathLine(ProgramGroupLink(row[6])),
                  NotFoundLine(ProgramGroupLink(row[6])),
                  FlagPathLine(row[6]),
                  kFlagAddedLine,
                  InstalledLine(row[7]),
                  kRegistryCheckLine,
                  PathLine(DesktopLink(row[7])),
                  SaveFailedLine(DesktopLink(row[7])),
                  PathLine(ProgramGroupLink(row[7])),
                  kArgumentAdded,
                  FlagPathLine(row[7]),
                  kFlagAddedLine,
                  kCompletedLine,
              }),
              first.log);

    for (int patched : {1, 4, 5, 6, 7}) {
        EXPECT_TRUE(HasPatchFlag(row[patched])) << patched;
    }
    for (int untouched : {0, 2, 3}) {
        RegistryValue flag;
        EXPECT_FALSE(ReadFlag(row[untouched], &flag)) << untouched;
    }
    for (int patched : {1, 5}) {
        EXPECT_EQ(PatchedShortCut(), ShortCutAt(DesktopLink(row[patched]))) << patched;
        EXPECT_EQ(PatchedShortCut(), ShortCutAt(ProgramGroupLink(row[patched]))) << patched;
    }
    // Row 4 carries a flag but unpatched shortcuts, which shows that the tool goes by the flag and
    // does not inspect them. Row 3 is left out because no shortcuts were created for it.
    for (int untouched : {0, 2, 4}) {
        EXPECT_EQ(TypicalShortCut(), ShortCutAt(DesktopLink(row[untouched]))) << untouched;
        EXPECT_EQ(TypicalShortCut(), ShortCutAt(ProgramGroupLink(row[untouched]))) << untouched;
    }
    EXPECT_EQ(TypicalShortCut(), ShortCutAt(DesktopLink(row[7])));
    EXPECT_EQ(PatchedShortCut(), ShortCutAt(ProgramGroupLink(row[7])));
    // A missing shortcut is reported, never created.
    EXPECT_FALSE(FileExists(DesktopLink(row[6])));
    EXPECT_FALSE(FileExists(ProgramGroupLink(row[6])));

    const ToolRun second = RunTool();

    // Every installed row now has its flag, including row 7 with its unpatched desktop shortcut,
    // so nothing is patched and the exit code is 1.
    EXPECT_EQ(1u, second.exitCode);
    EXPECT_EQ(LogText({kStartLine, InstalledLine(row[1]), kRegistryCheckLine, InstalledLine(row[4]),
                       kRegistryCheckLine, InstalledLine(row[5]), kRegistryCheckLine,
                       InstalledLine(row[6]), kRegistryCheckLine, InstalledLine(row[7]),
                       kRegistryCheckLine, kFailedLine}),
              second.log);
    EXPECT_EQ(TypicalShortCut(), ShortCutAt(DesktopLink(row[7]))) << "flagged: not retried";
}

// Without its folder, the desktop path would point at the root of the
// current drive; a file lying there must not be taken for the shortcut.
TEST_P(PatchRun, DesktopFolderThatCannotBeFoundIsReportedAndNothingIsOpened) {
    const PrinterTableRow& printer = kPrinterTable[2];
    Install(printer);
    CreateShortCut(ProgramGroupLink(printer), TypicalShortCut());
    // The file name must match the link name of table row 2, as must rootPath below; otherwise the
    // stray file would not lie where the tool's path points.
    const std::wstring strayLink = L"C:\\Orvex Scriva 2210 series.lnk";
    CreateShortCut(strayLink, TypicalShortCut());
    // Taken before the run. The stray link is an ordinary unpatched one, so a tool that took it
    // for the desktop shortcut would add the argument and change these bytes.
    const std::string strayBytes = FileBytes(strayLink);
    HideCommonDesktop();

    const ToolRun run = RunTool();

    EXPECT_EQ(0u, run.exitCode);
    // An empty folder followed by the separator and link name: the path the log is expected to
    // show, reported as not found although such a file exists on drive C.
    const std::wstring rootPath = L"\\Orvex Scriva 2210 series.lnk";
    EXPECT_EQ(LogText({kStartLine, InstalledLine(printer), kRegistryCheckLine, PathLine(rootPath),
                       NotFoundLine(rootPath), PathLine(ProgramGroupLink(printer)), kArgumentAdded,
                       FlagPathLine(printer), kFlagAddedLine, kCompletedLine}),
              run.log);
    EXPECT_EQ(strayBytes, FileBytes(strayLink));
    EXPECT_EQ(PatchedShortCut(), ShortCutAt(ProgramGroupLink(printer)));
    EXPECT_TRUE(HasPatchFlag(printer));
}

// The empty prefix keeps these test names apart from those of the Signed instantiation, which
// repeats the whole suite.
INSTANTIATE_TEST_SUITE_P(, PatchRun, testing::ValuesIn(kToolBuilds), ToolBuildName);
// A signature must not change what either executable does.
INSTANTIATE_TEST_SUITE_P(Signed, PatchRun, testing::ValuesIn(kSignedToolBuilds), ToolBuildName);

} // namespace

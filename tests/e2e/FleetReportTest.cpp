#include "tests/support/ExpectedLog.h"
#include "tests/support/ScratchMachine.h"

#include <algorithm>

// What deployment tools learn of an /AllUsers or /Undo run: its exit code,
// whether the model is flagged, and HKLM\SOFTWARE\TamrelShortCutUpdate\LastRun.
namespace {

const PrinterTableRow* const kRow = kPrinterTable;
const wchar_t* const kLastRun = L"SOFTWARE\\TamrelShortCutUpdate\\LastRun";

bool ReadLastRun(const wchar_t* name, RegistryValue* value) {
    return ScratchMachine::ReadMachineValue(kLastRun, name, value);
}

RegistryValue MultiString(const std::vector<std::wstring>& strings) {
    std::wstring text;
    for (const std::wstring& string : strings) {
        text += string + L'\0';
    }
    text += L'\0';
    RegistryValue value;
    value.type = REG_MULTI_SZ;
    const BYTE* bytes = reinterpret_cast<const BYTE*>(text.data());
    value.data.assign(bytes, bytes + text.size() * sizeof(wchar_t));
    return value;
}

RegistryValue Dword(DWORD number) {
    RegistryValue value;
    value.type = REG_DWORD;
    const BYTE* bytes = reinterpret_cast<const BYTE*>(&number);
    value.data.assign(bytes, bytes + sizeof number);
    return value;
}

class FleetReport : public EachToolBuild {
  protected:
    void SetUp() override {
        EachToolBuild::SetUp();
        Install(kRow[2]);
        CreateBothShortCuts(kRow[2]);
    }

    // The run's values as the tool wrote them, but Finished, checked apart.
    void ExpectLastRun(const wchar_t* switches, DWORD exitCode,
                       const std::vector<std::wstring>& problems,
                       const std::vector<std::wstring>& notSetUp = {}) {
        RegistryValue value;
        ASSERT_TRUE(ReadLastRun(L"Version", &value)) << "no LastRun";
        EXPECT_EQ(StringValue(TAMREL_PROJECT_VERSION), value);
        ASSERT_TRUE(ReadLastRun(L"Switches", &value));
        EXPECT_EQ(StringValue(switches), value);
        ASSERT_TRUE(ReadLastRun(L"ExitCode", &value));
        EXPECT_EQ(Dword(exitCode), value);
        ASSERT_TRUE(ReadLastRun(L"Problems", &value));
        EXPECT_EQ(MultiString(problems), value);
        ASSERT_TRUE(ReadLastRun(L"NotSetUpModels", &value));
        EXPECT_EQ(MultiString(notSetUp), value);
        ASSERT_TRUE(ReadLastRun(L"Finished", &value));
        ASSERT_EQ(static_cast<DWORD>(REG_SZ), value.type);
        const std::wstring finished(reinterpret_cast<const wchar_t*>(value.data.data()));
        SYSTEMTIME now = {};
        GetSystemTime(&now);
        wchar_t today[16] = {};
        swprintf(today, 16, L"%04u-%02u-%02uT", now.wYear, now.wMonth, now.wDay);
        ASSERT_EQ(20u, finished.size()) << testing::PrintToString(finished);
        EXPECT_EQ(today, finished.substr(0, 11)); // a run just before midnight UTC would fail
        EXPECT_EQ(L'Z', finished.back());
    }
};

TEST_P(FleetReport, SaveRefusedLeavesTheModelUnflaggedUntilARunPatchesIt) {
    const std::wstring desktop = DesktopLink(kRow[2]);
    HANDLE held = CreateFileW(desktop.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    const ToolRun refused = RunTool(L"/AllUsers");
    CloseHandle(held);

    EXPECT_EQ(4u, refused.exitCode);
    std::vector<std::wstring> expected = ModelLines(kRow[2]);
    Append(&expected,
           {PathLine(desktop), SaveFailedLine(desktop), PathLine(ProgramGroupLink(kRow[2])),
            kArgumentAdded, FlagNotSetLine(kRow[2]), kIncompleteLine});
    EXPECT_EQ(LogText(expected), refused.log);
    EXPECT_FALSE(HasPatchFlag(kRow[2]));
    ExpectLastRun(L"/AllUsers", 4,
                  {L"!! ShortCut Save Failed:" + desktop,
                   L"!! Registry Flag Not Set:" + PatchRunPath(kRow[2])});

    const ToolRun next = RunTool(L"/AllUsers");

    EXPECT_EQ(0u, next.exitCode);
    std::vector<std::wstring> patched = {kStartLine, ProfilesReadLine(1)};
    Append(&patched, PatchedLines(kRow[2], {kRunningUserSid}));
    patched.push_back(kCompletedLine);
    EXPECT_EQ(LogText(patched), next.log);
    EXPECT_TRUE(HasPatchFlag(kRow[2]));
    EXPECT_EQ(PatchedShortCut(), ShortCutAt(desktop));
    ExpectLastRun(L"/AllUsers", 0, {});

    const ToolRun undo = RunTool(L"/Undo");

    EXPECT_EQ(0u, undo.exitCode);
    ExpectLastRun(L"/Undo", 0, {});
}

// A cut run left the desktop shortcut under its backup name only, and another
// program holds that file open without delete sharing, so it cannot be moved
// back: the shortcut is there, under another name, and was not changed. The
// model stays unflagged until a run can put it back and patch it.
TEST_P(FleetReport, BackupThatCannotBePutBackLeavesTheModelUnflaggedUntilARunCan) {
    const std::wstring desktop = DesktopLink(kRow[2]);
    const std::wstring backup = desktop + L".TamrelBackup";
    const ToolRun refused = RunWithBackupHeld(desktop, L"/AllUsers");

    EXPECT_EQ(4u, refused.exitCode);
    // The recovery before the models tries first, and the model's own pass again.
    std::vector<std::wstring> expected = ModelLines(kRow[2]);
    expected.insert(expected.begin() + 1, NotPutBackLine(desktop, ERROR_SHARING_VIOLATION));
    Append(&expected, {PathLine(desktop), NotPutBackLine(desktop, ERROR_SHARING_VIOLATION),
                       PathLine(ProgramGroupLink(kRow[2])), kArgumentAdded, FlagNotSetLine(kRow[2]),
                       kIncompleteLine});
    EXPECT_EQ(LogText(expected), refused.log);
    EXPECT_FALSE(HasPatchFlag(kRow[2]));
    EXPECT_FALSE(FileExists(desktop));
    EXPECT_EQ(TypicalShortCut(), ShortCutAt(backup));
    ExpectLastRun(L"/AllUsers", 4,
                  {NotPutBackLine(desktop, ERROR_SHARING_VIOLATION).substr(2),
                   NotPutBackLine(desktop, ERROR_SHARING_VIOLATION).substr(2),
                   L"!! Registry Flag Not Set:" + PatchRunPath(kRow[2])});

    const ToolRun next = RunTool(L"/AllUsers");

    EXPECT_EQ(0u, next.exitCode);
    EXPECT_TRUE(HasPatchFlag(kRow[2]));
    EXPECT_EQ(PatchedShortCut(), ShortCutAt(desktop));
    EXPECT_FALSE(FileExists(backup));
}

// Another model patched in the same run does not hide the one left.
TEST_P(FleetReport, FileThatIsNoShortCutLeavesItsModelUnflaggedAndOthersPatched) {
    Install(kRow[4]);
    CreateBothShortCuts(kRow[4]);
    WriteFileBytes(DesktopLink(kRow[2]), "not a shell link");

    const ToolRun run = RunTool(L"/AllUsers");

    EXPECT_EQ(4u, run.exitCode);
    const std::vector<std::wstring> lines = LogLines(run.log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(kIncompleteLine, lines.back());
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), FlagNotSetLine(kRow[2])));
    EXPECT_FALSE(HasPatchFlag(kRow[2]));
    EXPECT_TRUE(HasPatchFlag(kRow[4]));
    EXPECT_EQ(PatchedShortCut(), ShortCutAt(ProgramGroupLink(kRow[2])));
}

TEST_P(FleetReport, RecordThatCannotBeWrittenLeavesTheModelUnflagged) {
    ToolRun run;
    {
        const ReadOnlyPatchRunKey readOnly(kRow[2]);
        run = RunTool(L"/AllUsers");
    }

    EXPECT_EQ(4u, run.exitCode);
    std::vector<std::wstring> expected = ModelLines(kRow[2]);
    Append(&expected,
           {PathLine(DesktopLink(kRow[2])), NotRecordedLine(DesktopLink(kRow[2])),
            PathLine(ProgramGroupLink(kRow[2])), NotRecordedLine(ProgramGroupLink(kRow[2])),
            FlagNotSetLine(kRow[2]), kIncompleteLine});
    EXPECT_EQ(LogText(expected), run.log);
    EXPECT_EQ(TypicalShortCut(), ShortCutAt(DesktopLink(kRow[2])));
}

// Nothing to patch is no reason to try again.
TEST_P(FleetReport, ShortCutThatIsNotThereStillFlags) {
    ASSERT_TRUE(DeleteFileW(DesktopLink(kRow[2]).c_str()));
    RemoveAll(kCommonPrograms + L"\\Orvex");

    const ToolRun run = RunTool(L"/AllUsers");

    EXPECT_EQ(0u, run.exitCode);
    EXPECT_TRUE(HasPatchFlag(kRow[2]));
    ExpectLastRun(L"/AllUsers", 0,
                  {L"!! ShortCut Not Found:" + DesktopLink(kRow[2]),
                   L"!! ShortCut Not Found:" + ProgramGroupLink(kRow[2])});
}

// A plain run keeps the flag as "handled", whatever its shortcuts gave, and
// records nothing.
TEST_P(FleetReport, PlainRunWithASaveRefusedStillFlagsAndRecordsNoRun) {
    HANDLE held = CreateFileW(DesktopLink(kRow[2]).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const ToolRun run = RunTool();
    CloseHandle(held);

    EXPECT_EQ(0u, run.exitCode);
    EXPECT_TRUE(HasPatchFlag(kRow[2]));
    EXPECT_FALSE(MachineKeyExists(kLastRun, kView64));
}

// The tool's key made read-only, as a hardening product may leave it: the
// last run's values stay whole, and the run says so after its result.
TEST_P(FleetReport, LastRunThatCannotBeReplacedStaysWholeAndTheLogSaysSo) {
    ASSERT_EQ(0u, RunTool(L"/AllUsers").exitCode);
    ToolRun second;
    {
        const ReadOnlyMachineKey readOnly(L"SOFTWARE\\TamrelShortCutUpdate");
        second = RunTool(L"/AllUsers");
    }

    EXPECT_EQ(1u, second.exitCode);
    const std::vector<std::wstring> lines = LogLines(second.log);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(kFailedLine, lines[lines.size() - 2]);
    EXPECT_EQ(std::wstring(L"  !! Last Run Not Recorded:") + kLastRun + L", error 5", lines.back());
    ExpectLastRun(L"/AllUsers", 0, {}); // the first run's
    EXPECT_FALSE(MachineKeyExists(std::wstring(kLastRun) + L".New", kView64));
}

// A model installed for the machine that no profile holds is named only when
// every profile could be searched: one without a hive file holds nothing, one
// whose hive cannot be read might hold it.
TEST_P(FleetReport, ModelInNoProfileIsNamedOnlyAfterACompleteSearch) {
    InstallForMachine(kRow[6]);
    ListProfileIn(TestSid(1001)); // no hive file: searched

    ASSERT_EQ(0u, RunTool(L"/AllUsers").exitCode);
    ExpectLastRun(L"/AllUsers", 0, {NotReadLine(TestSid(1001), HiveOf(TestSid(1001)), 2).substr(2)},
                  {kRow[6].productGuid});

    CreateFolders(HiveOf(TestSid(1002))); // a folder where the hive should be
    ListProfileIn(TestSid(1002));

    const ToolRun incomplete = RunTool(L"/AllUsers");

    // The model may be set up in the profile that could not be read: not done.
    EXPECT_EQ(4u, incomplete.exitCode);
    const std::vector<std::wstring> lines = LogLines(incomplete.log);
    EXPECT_NE(lines.end(),
              std::find(lines.begin(), lines.end(), UndecidedLine(kRow[6], {TestSid(1002)})));
    RegistryValue value;
    ASSERT_TRUE(ReadLastRun(L"NotSetUpModels", &value));
    EXPECT_EQ(MultiString({}), value);
}

INSTANTIATE_TEST_SUITE_P(, FleetReport, testing::ValuesIn(kToolBuilds), ToolBuildName);

} // namespace

#include "tests/support/ExpectedLog.h"
#include "tests/support/ScratchMachine.h"

#include <objbase.h>
#include <shlobj.h>

#include "base/UniqueHKey.h"
#include "tests/support/ScratchKeys.h"

namespace {

const PrinterTableRow* const kRow = kPrinterTable;
const wchar_t* const kDesktopRecord = L"PreviousArgumentsDesktop";
const wchar_t* const kGroupRecord = L"PreviousArgumentsProgramGroup";

// The patch and /Undo of one machine, run by one build of the tool.
class Undo : public EachToolBuild {
  protected:
    // Installed, both shortcuts carrying these arguments, then patched.
    void PatchedFrom(const PrinterTableRow& printer, const std::wstring& arguments) {
        Install(printer);
        CreateShortCut(DesktopLink(printer), WithArguments(arguments));
        CreateShortCut(ProgramGroupLink(printer), WithArguments(arguments));
        ASSERT_EQ(0u, RunTool().exitCode);
    }

    static void ExpectRecord(const PrinterTableRow& printer, const wchar_t* name,
                             const std::wstring& arguments) {
        RegistryValue record;
        ASSERT_TRUE(ReadPatchRunValue(printer, name, &record)) << "no record " << name;
        EXPECT_EQ(StringValue(arguments), record) << name;
    }

    static bool HasRecord(const PrinterTableRow& printer, const wchar_t* name) {
        RegistryValue record;
        return ReadPatchRunValue(printer, name, &record);
    }

    static bool HasPatchRunKey(const PrinterTableRow& printer) {
        return MachineKeyExists(FlagKeyPath(printer), kView64);
    }

    // /Undo while another program holds the shortcut open for reading: Windows
    // lets the tool load it but not save it.
    ToolRun UndoWhileHeldOpen(const std::wstring& link) {
        HANDLE held = CreateFileW(link.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(INVALID_HANDLE_VALUE, held);
        const ToolRun run = RunTool(L"/Undo");
        CloseHandle(held);
        return run;
    }
};

// The log of an /Undo that gives one model's two shortcuts back.
std::wstring UndoneLog(const PrinterTableRow& printer) {
    std::vector<std::wstring> expected = {kStartLine};
    Append(&expected, UndoneLines(printer));
    expected.push_back(kUndoCompletedLine);
    return LogText(expected);
}

TEST_P(Undo, ShortCutChangedAfterThePatchIsLeftAsItIs) {
    PatchedFrom(kRow[2], L"/tray --lang=en");
    CreateShortCut(DesktopLink(kRow[2]), WithArguments(L"/changed by the vendor"));

    const ToolRun run = RunTool(L"/Undo");

    EXPECT_EQ(0u, run.exitCode);
    EXPECT_EQ(LogText({kStartLine, UndoingLine(kRow[2]), PathLine(DesktopLink(kRow[2])),
                       kLeftAsItIsLine, PathLine(ProgramGroupLink(kRow[2])), kRestoredLine,
                       FlagRemovedLine(kRow[2]), kUndoCompletedLine}),
              run.log);
    EXPECT_EQ(WithArguments(L"/changed by the vendor"), ShortCutAt(DesktopLink(kRow[2])));
    EXPECT_EQ(WithArguments(L"/tray --lang=en"), ShortCutAt(ProgramGroupLink(kRow[2])));
    EXPECT_FALSE(HasPatchRunKey(kRow[2]));
}

// Nothing of the patch is in a shortcut that was not there to be patched.
TEST_P(Undo, ShortCutMissingAtPatchTimeHasNothingToUndo) {
    Install(kRow[4]);
    CreateShortCut(ProgramGroupLink(kRow[4]), WithArguments(L"/tray"));
    ASSERT_EQ(0u, RunTool().exitCode);
    ASSERT_FALSE(HasRecord(kRow[4], kDesktopRecord));
    ExpectRecord(kRow[4], kGroupRecord, L"/tray");

    const ToolRun run = RunTool(L"-undo");

    EXPECT_EQ(0u, run.exitCode);
    EXPECT_EQ(LogText({kStartLine, UndoingLine(kRow[4]), PathLine(DesktopLink(kRow[4])),
                       kNotThereLine, PathLine(ProgramGroupLink(kRow[4])), kRestoredLine,
                       FlagRemovedLine(kRow[4]), kUndoCompletedLine}),
              run.log);
    EXPECT_FALSE(FileExists(DesktopLink(kRow[4])));
    EXPECT_EQ(WithArguments(L"/tray"), ShortCutAt(ProgramGroupLink(kRow[4])));
    EXPECT_FALSE(HasPatchRunKey(kRow[4]));
}

TEST_P(Undo, SecondUndoFindsNothingAndChangesNothing) {
    PatchedFrom(kRow[0], L"/tray");
    WriteFlag(kRow[5], 0); // a zero flag is no patch
    ASSERT_EQ(0u, RunTool(L"/Undo").exitCode);
    const std::string desktopBytes = FileBytes(DesktopLink(kRow[0]));

    const ToolRun second = RunTool(L"/UNDO");

    EXPECT_EQ(0u, second.exitCode);
    EXPECT_EQ(LogText({kStartLine, kUndoCompletedLine}), second.log);
    EXPECT_EQ(desktopBytes, FileBytes(DesktopLink(kRow[0])));
    RegistryValue zero;
    ASSERT_TRUE(ReadFlag(kRow[5], &zero));
    EXPECT_EQ((std::vector<BYTE>{0, 0, 0, 0}), zero.data);
}

TEST_P(Undo, PatchAndUndoTwiceGiveTheOriginalBackEachTime) {
    PatchedFrom(kRow[1], L"/tray --lang=en");
    for (int round = 1; round <= 2; ++round) {
        if (round == 2) {
            ASSERT_EQ(0u, RunTool().exitCode);
        }
        ExpectRecord(kRow[1], kDesktopRecord, L"/tray --lang=en");
        ExpectRecord(kRow[1], kGroupRecord, L"/tray --lang=en");
        EXPECT_EQ(PatchedShortCut(), ShortCutAt(DesktopLink(kRow[1]))) << round;

        const ToolRun undo = RunTool(L"/Undo");

        EXPECT_EQ(0u, undo.exitCode) << round;
        EXPECT_EQ(UndoneLog(kRow[1]), undo.log) << round;
        EXPECT_EQ(WithArguments(L"/tray --lang=en"), ShortCutAt(DesktopLink(kRow[1]))) << round;
        EXPECT_EQ(WithArguments(L"/tray --lang=en"), ShortCutAt(ProgramGroupLink(kRow[1])))
            << round;
        EXPECT_FALSE(HasPatchRunKey(kRow[1])) << round;
    }
}

// Someone removed the flag to have the model patched again: the second patch
// must not take its own argument for the one it replaced.
TEST_P(Undo, FlagRemovedByHandAndPatchedAgainStillGivesTheOriginalBack) {
    PatchedFrom(kRow[3], L"/tray");
    UniqueHKey flagKey;
    CreateKey(HKEY_LOCAL_MACHINE, FlagKeyPath(kRow[3]), &flagKey);
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueW(flagKey.get(), L"HISTORY"));
    flagKey.reset();
    ASSERT_EQ(0u, RunTool().exitCode);
    ExpectRecord(kRow[3], kDesktopRecord, L"/tray");

    const ToolRun undo = RunTool(L"/Undo");

    EXPECT_EQ(0u, undo.exitCode);
    EXPECT_EQ(WithArguments(L"/tray"), ShortCutAt(DesktopLink(kRow[3])));
    EXPECT_EQ(WithArguments(L"/tray"), ShortCutAt(ProgramGroupLink(kRow[3])));
    EXPECT_FALSE(HasPatchRunKey(kRow[3]));
}

// Patched before records existed, or by an older tool that sets the same flag.
TEST_P(Undo, FlaggedModelWithoutRecordsIsLeftAsItIs) {
    Install(kRow[6]);
    WriteFlag(kRow[6], 1);
    CreateShortCut(DesktopLink(kRow[6]), PatchedShortCut());
    CreateShortCut(ProgramGroupLink(kRow[6]), WithArguments(L"/changed since"));

    const ToolRun run = RunTool(L"/Undo");

    EXPECT_EQ(3u, run.exitCode);
    EXPECT_EQ(LogText({kStartLine, UndoingLine(kRow[6]), PathLine(DesktopLink(kRow[6])),
                       UnknownLine(DesktopLink(kRow[6])), PathLine(ProgramGroupLink(kRow[6])),
                       kLeftAsItIsLine, FlagKeptLine(kRow[6]), kUndoUnknownLine}),
              run.log);
    EXPECT_TRUE(HasPatchFlag(kRow[6]));
    EXPECT_EQ(PatchedShortCut(), ShortCutAt(DesktopLink(kRow[6])));
    EXPECT_EQ(WithArguments(L"/changed since"), ShortCutAt(ProgramGroupLink(kRow[6])));
}

TEST_P(Undo, SaveThatFailsKeepsTheRecordAndTheFlagForALaterUndo) {
    PatchedFrom(kRow[7], L"/tray");

    const ToolRun first = UndoWhileHeldOpen(DesktopLink(kRow[7]));

    EXPECT_EQ(2u, first.exitCode);
    EXPECT_EQ(LogText({kStartLine, UndoingLine(kRow[7]), PathLine(DesktopLink(kRow[7])),
                       SaveFailedLine(DesktopLink(kRow[7])), PathLine(ProgramGroupLink(kRow[7])),
                       kRestoredLine, FlagKeptLine(kRow[7]), kUndoUnfinishedLine}),
              first.log);
    EXPECT_TRUE(HasPatchFlag(kRow[7]));
    ExpectRecord(kRow[7], kDesktopRecord, L"/tray");
    EXPECT_FALSE(HasRecord(kRow[7], kGroupRecord)) << "that shortcut is done";
    EXPECT_EQ(PatchedShortCut(), ShortCutAt(DesktopLink(kRow[7])));

    const ToolRun second = RunTool(L"/Undo");

    EXPECT_EQ(0u, second.exitCode);
    EXPECT_EQ(LogText({kStartLine, UndoingLine(kRow[7]), PathLine(DesktopLink(kRow[7])),
                       kRestoredLine, PathLine(ProgramGroupLink(kRow[7])), kLeftAsItIsLine,
                       FlagRemovedLine(kRow[7]), kUndoCompletedLine}),
              second.log);
    EXPECT_EQ(WithArguments(L"/tray"), ShortCutAt(DesktopLink(kRow[7])));
    EXPECT_FALSE(HasPatchRunKey(kRow[7]));
}

// The desktop shortcut lies under its backup name, where a cut save left it,
// and another program holds that file open without delete sharing: /Undo
// cannot put it back, so the shortcut is there and unfinished, never "not
// there". The flag and its record stay for the /Undo that can.
TEST_P(Undo, BackupThatCannotBePutBackKeepsTheRecordAndTheFlagForALaterUndo) {
    PatchedFrom(kRow[7], L"/tray");
    const std::wstring desktop = DesktopLink(kRow[7]);
    const std::wstring backup = desktop + L".TamrelBackup";
    const ToolRun first = RunWithBackupHeld(desktop, L"/Undo");

    EXPECT_EQ(2u, first.exitCode);
    // The recovery before the models tries first, and the model's own pass again.
    EXPECT_EQ(
        LogText({kStartLine, NotPutBackLine(desktop, ERROR_SHARING_VIOLATION), UndoingLine(kRow[7]),
                 PathLine(desktop), NotPutBackLine(desktop, ERROR_SHARING_VIOLATION),
                 PathLine(ProgramGroupLink(kRow[7])), kRestoredLine, FlagKeptLine(kRow[7]),
                 kUndoUnfinishedLine}),
        first.log);
    EXPECT_TRUE(HasPatchFlag(kRow[7]));
    ExpectRecord(kRow[7], kDesktopRecord, L"/tray");
    EXPECT_EQ(PatchedShortCut(), ShortCutAt(backup));

    const ToolRun second = RunTool(L"/Undo");

    EXPECT_EQ(0u, second.exitCode);
    EXPECT_EQ(WithArguments(L"/tray"), ShortCutAt(desktop));
    EXPECT_FALSE(FileExists(backup));
    EXPECT_FALSE(HasPatchRunKey(kRow[7]));
}

// A shortcut restored to the patch's own argument looks patched; its record
// stays until the whole model is done, or a later /Undo could not tell.
TEST_P(Undo, ShortCutRestoredToThePatchsOwnArgumentKeepsItsRecordUntilTheModelIsDone) {
    PatchedFrom(kRow[7], L"-Start KTZDevicePage");

    const ToolRun first = UndoWhileHeldOpen(DesktopLink(kRow[7]));

    EXPECT_EQ(2u, first.exitCode);
    ExpectRecord(kRow[7], kGroupRecord, L"-Start KTZDevicePage");

    const ToolRun second = RunTool(L"/Undo");

    EXPECT_EQ(0u, second.exitCode);
    EXPECT_EQ(UndoneLog(kRow[7]), second.log);
    EXPECT_FALSE(HasPatchRunKey(kRow[7]));
}

// What a later /Undo can finish outranks what none can.
TEST_P(Undo, ModelLeftForALaterUndoOutranksAnUnknownOne) {
    Install(kRow[0]);
    WriteFlag(kRow[0], 1);
    CreateShortCut(DesktopLink(kRow[0]), PatchedShortCut());
    PatchedFrom(kRow[1], L"/tray");

    const ToolRun run = UndoWhileHeldOpen(ProgramGroupLink(kRow[1]));

    EXPECT_EQ(2u, run.exitCode);
    EXPECT_EQ(
        LogText({kStartLine, UndoingLine(kRow[0]), PathLine(DesktopLink(kRow[0])),
                 UnknownLine(DesktopLink(kRow[0])), PathLine(ProgramGroupLink(kRow[0])),
                 kNotThereLine, FlagKeptLine(kRow[0]), UndoingLine(kRow[1]),
                 PathLine(DesktopLink(kRow[1])), kRestoredLine, PathLine(ProgramGroupLink(kRow[1])),
                 SaveFailedLine(ProgramGroupLink(kRow[1])), FlagKeptLine(kRow[1]),
                 kUndoUnfinishedLine}),
        run.log);
}

// Without its folder the desktop path would point at the root of the current
// drive: nothing is opened there, and the record waits for a later /Undo.
TEST_P(Undo, ShortCutFolderThatCannotBeNamedIsLeftForALaterUndo) {
    PatchedFrom(kRow[2], L"/tray");
    ASSERT_TRUE(DeleteFileW(DesktopLink(kRow[2]).c_str()));
    const std::wstring strayLink = std::wstring(L"C:\\") + kRow[2].printerName + L".lnk";
    CreateShortCut(strayLink, PatchedShortCut());
    HideCommonDesktop();

    const ToolRun run = RunTool(L"/Undo");

    EXPECT_EQ(2u, run.exitCode);
    const std::wstring rootPath = std::wstring(L"\\") + kRow[2].printerName + L".lnk";
    EXPECT_EQ(LogText({kStartLine, UndoingLine(kRow[2]), PathLine(rootPath),
                       FolderNotFoundLine(rootPath), PathLine(ProgramGroupLink(kRow[2])),
                       kRestoredLine, FlagKeptLine(kRow[2]), kUndoUnfinishedLine}),
              run.log);
    EXPECT_EQ(PatchedShortCut(), ShortCutAt(strayLink));
    ExpectRecord(kRow[2], kDesktopRecord, L"/tray");
    EXPECT_TRUE(HasPatchFlag(kRow[2]));
}

// Only a record that is in place allows the change. Here the vendor's key
// lets everyone read and nobody write: neither the records nor the flag can
// be written.
TEST_P(Undo, ShortCutWhoseRecordCannotBeWrittenIsNotPatched) {
    Install(kRow[5]);
    CreateBothShortCuts(kRow[5]);
    ToolRun run;
    {
        const ReadOnlyPatchRunKey readOnly(kRow[5]);
        run = RunTool();
    }
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_EQ(LogText({kStartLine, InstalledLine(kRow[5]), kRegistryCheckLine,
                       PathLine(DesktopLink(kRow[5])), NotRecordedLine(DesktopLink(kRow[5])),
                       PathLine(ProgramGroupLink(kRow[5])),
                       NotRecordedLine(ProgramGroupLink(kRow[5])), kCompletedLine}),
              run.log);
    EXPECT_EQ(TypicalShortCut(), ShortCutAt(DesktopLink(kRow[5])));
    EXPECT_EQ(TypicalShortCut(), ShortCutAt(ProgramGroupLink(kRow[5])));
    EXPECT_FALSE(HasRecord(kRow[5], kDesktopRecord));
}

// /Undo is machine-wide: with /AllUsers too it reads no profile, mounts no
// hive and leaves even another copy's leftover mount to the next patch run.
TEST_P(Undo, WithAllUsersTouchesNoUserProfile) {
    PatchedFrom(kRow[1], L"/tray");
    const std::wstring signedOut = TestSid(1002);
    WriteHiveFile(HiveOf(signedOut), {kRow[1]});
    ListProfileIn(signedOut);
    const std::string hiveBefore = FileBytes(HiveOf(signedOut));
    const std::wstring leftover = L"TamrelShortCutUpdate-" + std::to_wstring(EndedProcessId());
    MountHive(leftover, HiveOf(signedOut));
    const std::vector<std::wstring> usersBefore = HkeyUsersNames();

    const ToolRun run = RunTool(L"/AllUsers /Undo");

    EXPECT_EQ(0u, run.exitCode);
    EXPECT_EQ(UndoneLog(kRow[1]), run.log);
    EXPECT_EQ(usersBefore, HkeyUsersNames());
    EXPECT_TRUE(IsUnderHkeyUsers(leftover));
}

INSTANTIATE_TEST_SUITE_P(, Undo, testing::ValuesIn(kToolBuilds), ToolBuildName);

// States that no later /Undo can change: the desktop shortcut's record is no
// text the tool wrote, or the file at its name is no shell link, or one that
// starts as a shell link but that the shell-link object cannot load. They exit 3,
// so that deployment tools stop retrying, and keep the flag and the records
// for the administrator (see "Troubleshooting", exit 3, in deploy/DEPLOYMENT.md).
struct UnfinishableCase {
    const char* name;
    void (*make)(const PrinterTableRow& printer); // on a model patched from "/tray"
    bool recordReadable;                          // false: the record is what is wrong
    std::wstring (*line)(const PrinterTableRow& printer);
};

std::wstring RecordNotReadable(const PrinterTableRow& printer) {
    return NotReadableLine(printer, kDesktopRecord, ERROR_INVALID_DATA);
}

std::wstring NotShellLink(const PrinterTableRow& printer) {
    return L"  !! ShortCut Not A Shell Link:" + ScratchMachine::DesktopLink(printer);
}

// What the shell-link object answers this process for the file: the tool,
// on the same system, is answered the same.
HRESULT LoadResult(const std::wstring& path) {
    HRESULT hr = CoInitialize(nullptr);
    if (FAILED(hr)) {
        return hr;
    }
    IPersistFile* file = nullptr;
    hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&file));
    if (SUCCEEDED(hr)) {
        hr = file->Load(path.c_str(), STGM_READ);
        file->Release();
    }
    CoUninitialize();
    return hr;
}

std::wstring NotLoadable(const PrinterTableRow& printer) {
    const std::wstring link = ScratchMachine::DesktopLink(printer);
    const HRESULT hr = LoadResult(link);
    EXPECT_TRUE(FAILED(hr)) << "the shell-link object loaded it";
    wchar_t error[16] = {};
    swprintf(error, 16, L"0x%08lX", static_cast<unsigned long>(hr));
    return L"  !! ShortCut Not A Shell Link:" + link + L", error " + error;
}

// A file, or a folder when bytes is null, in place of the desktop shortcut.
void ReplaceDesktopLink(const PrinterTableRow& printer, const char* bytes) {
    const std::wstring link = ScratchMachine::DesktopLink(printer);
    ASSERT_TRUE(DeleteFileW(link.c_str()));
    if (bytes == nullptr) {
        CreateFolders(link);
    } else {
        WriteFileBytes(link, bytes);
    }
}

const UnfinishableCase kUnfinishableCases[] = {
    {"RecordOfAnotherType",
     [](const PrinterTableRow& printer) {
         ScratchMachine::WritePatchRunValue(printer, kDesktopRecord, REG_EXPAND_SZ,
                                            StringValue(L"/tray").data);
     },
     false, RecordNotReadable},
    {"RecordOfAnOddByteCount",
     [](const PrinterTableRow& printer) {
         std::vector<BYTE> data = StringValue(L"/tray").data;
         data.push_back(0);
         ScratchMachine::WritePatchRunValue(printer, kDesktopRecord, REG_SZ, data);
     },
     false, RecordNotReadable},
    {"RecordLongerThanAnyShortCutHolds",
     [](const PrinterTableRow& printer) {
         ScratchMachine::WritePatchRunValue(printer, kDesktopRecord, REG_SZ,
                                            StringValue(std::wstring(65536, L'x')).data);
     },
     false, RecordNotReadable},
    {"FileWithAnotherHeader",
     [](const PrinterTableRow& printer) { ReplaceDesktopLink(printer, "MZ not a shell link"); },
     true, NotShellLink},
    {"EmptyFile", [](const PrinterTableRow& printer) { ReplaceDesktopLink(printer, ""); }, true,
     NotShellLink},
    // A shell link's size and class ID, and nothing after them.
    {"ShellLinkHeaderOnly",
     [](const PrinterTableRow& printer) {
         const char header[] = "\x4C\0\0\0\x01\x14\x02\0\0\0\0\0\xC0\0\0\0\0\0\0\x46";
         ReplaceDesktopLink(printer, "");
         WriteFileBytes(ScratchMachine::DesktopLink(printer), std::string(header, 20));
     },
     true, NotLoadable},
    {"FolderAtItsName",
     [](const PrinterTableRow& printer) { ReplaceDesktopLink(printer, nullptr); }, true,
     NotShellLink},
};

class UndoUnfinishable
    : public ScratchMachine,
      public testing::WithParamInterface<std::tuple<UnfinishableCase, ToolBuild>> {};

TEST_P(UndoUnfinishable, ExitsThreeAndKeepsTheFlagAndTheRecords) {
    const UnfinishableCase& state = std::get<0>(GetParam());
    const ToolBuild& build = std::get<1>(GetParam());
    const PrinterTableRow& printer = kRow[2];
    Install(printer);
    CreateBothShortCuts(printer);
    for (const std::wstring& link : {DesktopLink(printer), ProgramGroupLink(printer)}) {
        CreateShortCut(link, WithArguments(L"/tray"));
    }
    ASSERT_EQ(0u, RunTool(build, TempFolder()).exitCode);
    state.make(printer);
    RegistryValue desktopRecord;
    ASSERT_TRUE(ReadPatchRunValue(printer, kDesktopRecord, &desktopRecord));

    for (int run = 1; run <= 2; ++run) {
        const ToolRun undo = RunTool(build, TempFolder(), L"/Undo");

        EXPECT_EQ(3u, undo.exitCode) << run;
        const std::vector<std::wstring> groupLines =
            run == 1 ? std::vector<std::wstring>{kRestoredLine}
                     : std::vector<std::wstring>{kLeftAsItIsLine};
        std::vector<std::wstring> expected = {kStartLine, UndoingLine(printer),
                                              PathLine(DesktopLink(printer)), state.line(printer),
                                              PathLine(ProgramGroupLink(printer))};
        Append(&expected, groupLines);
        Append(&expected, {FlagKeptLine(printer), kUndoUnknownLine});
        EXPECT_EQ(LogText(expected), undo.log) << run;
        EXPECT_TRUE(HasPatchFlag(printer)) << run;
        RegistryValue kept;
        EXPECT_TRUE(ReadPatchRunValue(printer, kDesktopRecord, &kept) && kept == desktopRecord)
            << run;
        EXPECT_EQ(WithArguments(L"/tray"), ShortCutAt(ProgramGroupLink(printer))) << run;
        if (state.recordReadable) {
            continue;
        }
        EXPECT_EQ(PatchedShortCut(), ShortCutAt(DesktopLink(printer))) << run;
    }
    RemoveAll(DesktopLink(printer)); // a folder, which the fixture does not remove
}

INSTANTIATE_TEST_SUITE_P(
    , UndoUnfinishable,
    testing::Combine(testing::ValuesIn(kUnfinishableCases), testing::ValuesIn(kToolBuilds)),
    [](const testing::TestParamInfo<std::tuple<UnfinishableCase, ToolBuild>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

struct ArgumentsCase {
    const char* name;
    std::wstring arguments;
};

// Patch, then /Undo, of a model whose shortcuts carried these arguments.
class UndoRoundTrip : public ScratchMachine,
                      public testing::WithParamInterface<std::tuple<ArgumentsCase, ToolBuild>> {};

TEST_P(UndoRoundTrip, GivesBackExactlyWhatThePatchReplaced) {
    const ToolBuild& build = std::get<1>(GetParam());
    const std::wstring& arguments = std::get<0>(GetParam()).arguments;
    const PrinterTableRow& printer = kRow[3];
    Install(printer);
    CreateShortCut(DesktopLink(printer), WithArguments(arguments));
    CreateShortCut(ProgramGroupLink(printer), WithArguments(arguments));

    const ToolRun patch = RunTool(build, TempFolder());

    ASSERT_EQ(0u, patch.exitCode);
    for (const wchar_t* name : {kDesktopRecord, kGroupRecord}) {
        RegistryValue record;
        ASSERT_TRUE(ReadPatchRunValue(printer, name, &record));
        EXPECT_EQ(StringValue(arguments), record) << "REG_SZ, the whole string";
    }
    EXPECT_EQ(PatchedShortCut(), ShortCutAt(DesktopLink(printer)));

    const ToolRun undo = RunTool(build, TempFolder(), L"/Undo");

    EXPECT_EQ(0u, undo.exitCode);
    EXPECT_EQ(UndoneLog(printer), undo.log);
    EXPECT_EQ(WithArguments(arguments), ShortCutAt(DesktopLink(printer)));
    EXPECT_EQ(WithArguments(arguments), ShortCutAt(ProgramGroupLink(printer)));
    EXPECT_FALSE(MachineKeyExists(FlagKeyPath(printer), kView64));
    EXPECT_TRUE(MachineKeyExists(
        L"SOFTWARE\\Orvex\\InstalledProducts\\" + std::wstring(printer.productGuid), kView64));
}

std::wstring LongArguments() {
    std::wstring text;
    while (text.size() < 2400) {
        text += L"--path=\"C:\\Users\\\u00c9lise\\Documents\" ";
    }
    return text;
}

const ArgumentsCase kArgumentsCases[] = {
    {"NonAsciiQuotesAndAVariable", L"/tray --name=\"\u00c9lise \u4e2d\" --dir=%APPDATA%\\Orvex"},
    {"Empty", L""},
    {"LongerThan2000Characters", LongArguments()},
    {"AlreadyThePatchsOwn", L"-Start KTZDevicePage"},
};

INSTANTIATE_TEST_SUITE_P(
    , UndoRoundTrip,
    testing::Combine(testing::ValuesIn(kArgumentsCases), testing::ValuesIn(kToolBuilds)),
    [](const testing::TestParamInfo<std::tuple<ArgumentsCase, ToolBuild>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

} // namespace

#include "tests/support/ExpectedLog.h"
#include "tests/support/ScratchMachine.h"

// Every state that a run cut off by a crash or a power cut can leave, made
// directly, then the next runs on it. Whatever the state, a patch run and then
// /Undo, or /Undo alone, end with the shortcuts as they were before the first
// patch and nothing of the tool left; and the patch run in between leaves the
// model whole: flagged, both shortcuts patched, both records the real
// arguments.
namespace {

const PrinterTableRow& kModel = kPrinterTable[3];
const wchar_t* const kDesktopRecord = L"PreviousArgumentsDesktop";
const wchar_t* const kGroupRecord = L"PreviousArgumentsProgramGroup";

std::wstring NewFile(const std::wstring& link) {
    return link + L".TamrelNew";
}

std::wstring BackupFile(const std::wstring& link) {
    return link + L".TamrelBackup";
}

void Record(const wchar_t* name, const std::wstring& arguments) {
    ScratchMachine::WritePatchRunValue(kModel, name, REG_SZ, StringValue(arguments).data);
}

// The desktop shortcut's save, cut at each of its steps, then the flag; the
// program-group shortcut is untouched or done as the step says.
struct CutState {
    const char* name;
    const wchar_t* original; // the arguments both shortcuts carried before the patch
    void (*make)(const std::wstring& original);
};

std::wstring Desktop() {
    return ScratchMachine::DesktopLink(kModel);
}

std::wstring Group() {
    return ScratchMachine::ProgramGroupLink(kModel);
}

void BothShortCuts(const std::wstring& desktop, const std::wstring& group) {
    ScratchMachine::CreateShortCut(Desktop(), WithArguments(desktop));
    ScratchMachine::CreateShortCut(Group(), WithArguments(group));
}

const CutState kCutStates[] = {
    // The patch, desktop shortcut first.
    {"PatchCutAfterTheRecord", L"/tray",
     [](const std::wstring& original) {
         BothShortCuts(original, original);
         Record(kDesktopRecord, original);
     }},
    {"PatchCutWhileTheNewFileWasWritten", L"/tray",
     [](const std::wstring& original) {
         BothShortCuts(original, original);
         Record(kDesktopRecord, original);
         WriteFileBytes(NewFile(Desktop()), std::string("L\0\0\0\x01\x14", 6));
     }},
    {"PatchCutInsideTheReplace", L"/tray",
     [](const std::wstring& original) {
         BothShortCuts(original, original);
         Record(kDesktopRecord, original);
         ASSERT_TRUE(MoveFileW(Desktop().c_str(), BackupFile(Desktop()).c_str()));
         ScratchMachine::CreateShortCut(NewFile(Desktop()), PatchedShortCut());
     }},
    {"PatchCutBeforeTheBackupWent", L"/tray",
     [](const std::wstring& original) {
         BothShortCuts(original, original);
         Record(kDesktopRecord, original);
         ScratchMachine::CreateShortCut(BackupFile(Desktop()), WithArguments(original));
         ScratchMachine::CreateShortCut(Desktop(), PatchedShortCut());
     }},
    {"PatchCutBeforeTheFlag", L"/tray",
     [](const std::wstring& original) {
         BothShortCuts(L"-Start KTZDevicePage", L"-Start KTZDevicePage");
         Record(kDesktopRecord, original);
         Record(kGroupRecord, original);
     }},
    {"PatchOfThePatchsOwnArgumentCutBeforeTheFlag", L"-Start KTZDevicePage",
     [](const std::wstring& original) {
         BothShortCuts(original, original);
         Record(kDesktopRecord, original);
         Record(kGroupRecord, original);
     }},
    // /Undo of a patched model.
    {"UndoCutAfterTheFirstShortCut", L"/tray",
     [](const std::wstring& original) {
         BothShortCuts(original, L"-Start KTZDevicePage");
         Record(kDesktopRecord, original);
         Record(kGroupRecord, original);
         ScratchMachine::WriteFlag(kModel, 1);
     }},
    {"UndoCutInsideTheReplace", L"/tray",
     [](const std::wstring& original) {
         BothShortCuts(L"-Start KTZDevicePage", L"-Start KTZDevicePage");
         Record(kDesktopRecord, original);
         Record(kGroupRecord, original);
         ScratchMachine::WriteFlag(kModel, 1);
         ASSERT_TRUE(MoveFileW(Desktop().c_str(), BackupFile(Desktop()).c_str()));
         ScratchMachine::CreateShortCut(NewFile(Desktop()), WithArguments(original));
     }},
    {"UndoCutAfterTheFlagWent", L"/tray",
     [](const std::wstring& original) {
         BothShortCuts(original, original);
         Record(kDesktopRecord, original);
         Record(kGroupRecord, original);
     }},
    {"UndoOfThePatchsOwnArgumentCutAfterTheFlagWent", L"-Start KTZDevicePage",
     [](const std::wstring& original) {
         BothShortCuts(original, original);
         Record(kDesktopRecord, original);
         Record(kGroupRecord, original);
     }},
};

class CutRun : public ScratchMachine,
               public testing::WithParamInterface<std::tuple<CutState, ToolBuild>> {
  protected:
    void SetUp() override {
        ScratchMachine::SetUp();
        Install(kModel);
        const CutState& state = std::get<0>(GetParam());
        state.make(state.original);
    }

    ToolRun Run(const std::wstring& arguments) {
        return RunTool(std::get<1>(GetParam()), TempFolder(), arguments);
    }

    static void ExpectNoLeftovers() {
        for (const std::wstring& link : {Desktop(), Group()}) {
            EXPECT_FALSE(FileExists(NewFile(link))) << "left: " << testing::PrintToString(link);
            EXPECT_FALSE(FileExists(BackupFile(link))) << "left: " << testing::PrintToString(link);
        }
    }

    void ExpectAsBeforeThePatch() {
        const std::wstring original = std::get<0>(GetParam()).original;
        EXPECT_EQ(WithArguments(original), ShortCutAt(Desktop()));
        EXPECT_EQ(WithArguments(original), ShortCutAt(Group()));
        EXPECT_FALSE(MachineKeyExists(FlagKeyPath(kModel), kView64));
        ExpectNoLeftovers();
    }
};

TEST_P(CutRun, UndoAloneGivesTheOriginalBack) {
    const ToolRun undo = Run(L"/Undo");

    EXPECT_EQ(0u, undo.exitCode) << testing::PrintToString(undo.log);
    ExpectAsBeforeThePatch();
}

TEST_P(CutRun, PatchLeavesTheModelWholeAndUndoThenGivesTheOriginalBack) {
    const std::wstring original = std::get<0>(GetParam()).original;

    const bool flagged = HasPatchFlag(kModel); // cut inside /Undo: nothing to patch

    const ToolRun patch = Run(L"/AllUsers");

    EXPECT_EQ(flagged ? 1u : 0u, patch.exitCode);
    EXPECT_TRUE(HasPatchFlag(kModel));
    if (flagged) {
        ASSERT_EQ(0u, Run(L"/Undo").exitCode);
        ExpectAsBeforeThePatch();
        return;
    }
    EXPECT_EQ(PatchedShortCut(), ShortCutAt(Desktop()));
    EXPECT_EQ(PatchedShortCut(), ShortCutAt(Group()));
    for (const wchar_t* name : {kDesktopRecord, kGroupRecord}) {
        RegistryValue record;
        EXPECT_TRUE(ReadPatchRunValue(kModel, name, &record));
        EXPECT_EQ(StringValue(original), record) << testing::PrintToString(name);
    }
    ExpectNoLeftovers();

    const ToolRun undo = Run(L"/Undo");

    EXPECT_EQ(0u, undo.exitCode) << testing::PrintToString(undo.log);
    ExpectAsBeforeThePatch();
}

INSTANTIATE_TEST_SUITE_P(
    , CutRun, testing::Combine(testing::ValuesIn(kCutStates), testing::ValuesIn(kToolBuilds)),
    [](const testing::TestParamInfo<std::tuple<CutState, ToolBuild>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

} // namespace

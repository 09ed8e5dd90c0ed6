#include "tests/support/ExpectedLog.h"
#include "tests/support/ScratchMachine.h"

// The states a cut run leaves where the shortcuts carried the patch's own
// argument before the patch, so that only the records can tell the tool
// whether a shortcut was patched: made directly, then the next runs on them.
// Whatever the state, /Undo alone, or a patch run and then /Undo, end with
// the shortcuts as they were before the first patch and nothing of the tool
// left; and the patch run in between leaves the model whole. Every other
// state a cut or a failed step can leave is made by the step tests
// (StepCutTest.cpp), which cut and fail each step of a run whose shortcuts
// carry other arguments: they make the eight states this file once made by
// hand, and all the others.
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

// Both shortcuts and both records as a cut run left them.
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

// A patch cut before the flag, and an /Undo cut after the flag went, leave
// the same state here.
const CutState kCutStates[] = {
    {"PatchsOwnArgumentRecordedWithoutTheFlag", L"-Start KTZDevicePage",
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

    const ToolRun patch = Run(L"/AllUsers");

    EXPECT_EQ(0u, patch.exitCode);
    EXPECT_TRUE(HasPatchFlag(kModel));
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

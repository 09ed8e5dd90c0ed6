#include <cstdlib>
#include <cstring>
#include <iostream>
#include <set>
#include <tuple>

#include "base/MachineChanges.h"
#include "tests/support/ExpectedLog.h"
#include "tests/support/ScratchKeys.h"
#include "tests/support/ScratchMachine.h"

// Every step of a run, cut and failed. The step-cut build of the tool
// (base/MachineChanges.h) numbers the calls by which a run changes the
// machine; each test here starts one mode from the same state, ends the
// process before step 1, 2, 3 ... (and half-way through each step that
// Microsoft documents as able to stop there) until a run finishes without
// reaching N, or makes step N fail, and then checks what the next runs make
// of what it left. The state is read directly from the registry and the
// files; the tool runs only where the check is what a run does. A run's
// outcome depends only on what it reads, so where a cut or a failure leaves a
// state that an earlier N left already (byte for byte in the shortcuts and
// the names beside them, value for value in the model's keys and the tool's),
// the runs that follow it proved what they would prove again, and are not
// repeated: most steps, cut or failed, leave a state of their own, and the
// runs after the recovery meet only a handful.
namespace {

const PrinterTableRow& kModel = kPrinterTable[5];
const wchar_t* const kOriginal = L"/tray";
const wchar_t* const kDesktopRecord = L"PreviousArgumentsDesktop";
const wchar_t* const kGroupRecord = L"PreviousArgumentsProgramGroup";
const wchar_t* const kLastRunPath = L"SOFTWARE\\TamrelShortCutUpdate\\LastRun";
const std::wstring kMachineKey =
    std::wstring(L"SOFTWARE\\Orvex\\InstalledProducts\\") + kModel.productGuid;
const std::wstring kUserKey = std::wstring(L"Software\\Orvex\\") + kModel.printerName;
// The exit code of the LastRun an earlier run left: no run of the tool returns it.
constexpr DWORD kEarlierExitCode = 77;

// The step-cut copies, beside the test program; the real builds of the same
// architecture run every other run of a test.
struct StepBuild {
    ToolBuild stepCut;
    ToolBuild real;
};
const StepBuild kStepBuilds[] = {
    {{"x64", L"stepcut\\x64\\TamrelShortCutUpdate.exe", false, nullptr, false}, kToolBuilds[0]},
    {{"x86", L"stepcut\\x86\\TamrelShortCutUpdate.exe", true, nullptr, false}, kToolBuilds[1]},
};

enum class Mode { FleetRun, PlainRun, Undo };
enum class Pass { Cut, Fail };

void PrintTo(const StepBuild& build, std::ostream* os) {
    *os << build.stepCut.name;
}
void PrintTo(Mode mode, std::ostream* os) {
    *os << static_cast<int>(mode);
}
void PrintTo(Pass pass, std::ostream* os) {
    *os << (pass == Pass::Cut ? "cut" : "failed");
}

const wchar_t* Arguments(Mode mode) {
    switch (mode) {
    case Mode::FleetRun:
        return L"/AllUsers";
    case Mode::PlainRun:
        return L"";
    case Mode::Undo:
        break;
    }
    return L"/Undo";
}

// The variable scripts/soak sets: every build, not only x64.
bool EveryBuild() {
    const char* every = std::getenv("TAMREL_SOAK");
    return every != nullptr && std::string(every) == "1";
}

// Every value of a key, in the order RegEnumValueW gives them, as text.
std::string KeyState(HKEY root, const std::wstring& path) {
    UniqueHKey key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, key.put()) !=
        ERROR_SUCCESS) {
        return "<none>";
    }
    std::string state = "<key>";
    for (DWORD index = 0;; ++index) {
        wchar_t name[256] = {};
        DWORD nameLength = ARRAYSIZE(name);
        DWORD type = 0;
        std::vector<BYTE> data(64 * 1024);
        DWORD size = static_cast<DWORD>(data.size());
        if (RegEnumValueW(key.get(), index, name, &nameLength, nullptr, &type, data.data(),
                          &size) != ERROR_SUCCESS) {
            break;
        }
        state += testing::PrintToString(std::wstring(name, nameLength)) + ":" +
                 std::to_string(type) + "=" +
                 std::string(reinterpret_cast<const char*>(data.data()), size) + ";";
    }
    return state;
}

// One way of cutting or failing a step: its name in a failure's message, and
// the step-cut build's environment for it.
struct Way {
    std::string name;
    std::vector<std::wstring> environment;
};

class StepCut : public ScratchMachine,
                public testing::WithParamInterface<std::tuple<Mode, StepBuild, Pass>> {
  protected:
    void SetUp() override {
        ScratchMachine::SetUp();
        if (!FileExists(ToolPath(Build().stepCut))) {
            GTEST_SKIP() << "no step-cut build at "
                         << testing::PrintToString(ToolPath(Build().stepCut))
                         << ": only the build's own test folder has it, never a release or a kit";
        }
        if (Build().stepCut.wow64 && !EveryBuild()) {
            GTEST_SKIP() << "the 32-bit enumeration runs only with TAMREL_SOAK=1, as "
                            "scripts/soak sets it";
        }
        CreateShortCut(Desktop(), WithArguments(kOriginal));
        originalBytes_ = FileBytes(Desktop());
        CreateShortCut(Desktop(), PatchedShortCut());
        patchedBytes_ = FileBytes(Desktop());
    }

    Mode GetMode() const { return std::get<0>(GetParam()); }
    const StepBuild& Build() const { return std::get<1>(GetParam()); }

    static std::wstring Desktop() { return DesktopLink(kModel); }
    static std::wstring Group() { return ProgramGroupLink(kModel); }

    // The state the mode starts from: the model installed and set up for the
    // running user, both shortcuts carrying their original arguments; for
    // /Undo, patched, with its records and flag.
    void MakeStartState() {
        ClearState();
        Install(kModel);
        const bool patched = GetMode() == Mode::Undo;
        for (const std::wstring& link : {Desktop(), Group()}) {
            CreateFolders(link.substr(0, link.rfind(L'\\')));
            WriteFileBytes(link, patched ? patchedBytes_ : originalBytes_);
        }
        WriteEarlierLastRun();
        if (patched) {
            for (const wchar_t* record : {kDesktopRecord, kGroupRecord}) {
                WritePatchRunValue(kModel, record, REG_SZ, StringValue(kOriginal).data);
            }
            WriteFlag(kModel, 1);
        }
    }

    // A LastRun as an earlier fleet run left it, which no cut or failure may lose.
    static void WriteEarlierLastRun() {
        UniqueHKey key;
        ASSERT_EQ(ERROR_SUCCESS,
                  RegCreateKeyExW(HKEY_LOCAL_MACHINE, kLastRunPath, 0, nullptr, 0,
                                  KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, key.put(), nullptr));
        const std::wstring strings[][2] = {{L"Version", L"1.0.0"},
                                           {L"Switches", L"/AllUsers"},
                                           {L"Finished", L"2026-01-01T00:00:00Z"}};
        for (const auto& value : strings) {
            RegSetValueExW(key.get(), value[0].c_str(), 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(value[1].c_str()),
                           static_cast<DWORD>((value[1].size() + 1) * sizeof(wchar_t)));
        }
        const wchar_t empty[] = {0};
        for (const wchar_t* name : {L"Problems", L"NotSetUpModels"}) {
            RegSetValueExW(key.get(), name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(empty),
                           sizeof empty);
        }
        RegSetValueExW(key.get(), L"ExitCode", 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&kEarlierExitCode), sizeof kEarlierExitCode);
    }

    void ClearState() {
        ScratchMachine::TearDown();
        ScratchMachine::SetUp();
    }

    ToolRun RunStepCut(const std::vector<std::wstring>& environment) {
        return StartTool(Build().stepCut,
                         {TempFolder(), WorkFolder(), Arguments(GetMode()), environment});
    }

    ToolRun RunReal(const std::wstring& arguments) {
        return RunTool(Build().real, TempFolder(), arguments);
    }

    // The names of the steps of a run that nothing cuts, in order.
    std::vector<std::string> TraceSteps() {
        MakeStartState();
        const std::wstring trace = WorkFolder() + L"steps.txt";
        const ToolRun run = RunStepCut({L"TAMREL_STEP_TRACE=" + trace});
        EXPECT_NE(machine::kStepCutExitCode, run.exitCode);
        uncutExitCode_ = run.exitCode;
        std::vector<std::string> names;
        const std::string text = FileBytes(trace);
        size_t start = 0;
        for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
            const std::string line = text.substr(start, end - start);
            names.push_back(line.substr(line.find(' ') + 1));
        }
        return names;
    }

    // How step n is cut or failed: whole, and half-way where Microsoft
    // documents that the call can stop there; failed with its own error, and
    // with each other error its page documents a state for.
    std::vector<Way> WaysAt(DWORD n, const std::string& step) const {
        const std::wstring at = std::to_wstring(n);
        if (std::get<2>(GetParam()) == Pass::Cut) {
            std::vector<Way> ways = {{"", {L"TAMREL_STEP_CUT_AT=" + at}}};
            if (step == "WriteToFile" || step == "ReplaceWithBackup") {
                ways.push_back(
                    {" cut half-way", {L"TAMREL_STEP_CUT_AT=" + at, L"TAMREL_STEP_CUT_HALF=1"}});
            }
            return ways;
        }
        std::vector<Way> ways = {{"", {L"TAMREL_STEP_FAIL_AT=" + at}}};
        if (step == "ReplaceWithBackup") { // its own is 1177, with the original moved aside
            for (const DWORD error :
                 {ERROR_UNABLE_TO_REMOVE_REPLACED, ERROR_UNABLE_TO_MOVE_REPLACEMENT}) {
                ways.push_back({" failed with " + std::to_string(error),
                                {L"TAMREL_STEP_FAIL_AT=" + at,
                                 L"TAMREL_STEP_FAIL_ERROR=" + std::to_wstring(error)}});
            }
        }
        return ways;
    }

    // Neither of the tool's own names beside either shortcut.
    static void ExpectNothingBeside(const std::string& when) {
        for (const std::wstring& link : {Desktop(), Group()}) {
            for (const wchar_t* suffix : {L".TamrelNew", L".TamrelBackup"}) {
                EXPECT_FALSE(FileExists(link + suffix))
                    << when << ": left " << testing::PrintToString(link + suffix);
            }
        }
    }

    // Each shortcut at its name, with its old or its new arguments.
    static void ExpectOldOrNew(const std::string& when) {
        for (const std::wstring& link : {Desktop(), Group()}) {
            const ShortCutFields fields = ShortCutAt(link);
            EXPECT_TRUE(fields == WithArguments(kOriginal) || fields == PatchedShortCut())
                << when << ": " << testing::PrintToString(link) << " holds "
                << testing::PrintToString(fields);
        }
        ExpectNothingBeside(when);
    }

    // The exit code a key with all six of LastRun's values records; 0xFFFFFFFF
    // when some value is missing or of another type.
    static DWORD WholeLastRunAt(const std::wstring& path) {
        RegistryValue value;
        for (const wchar_t* name : {L"Version", L"Switches", L"Finished"}) {
            if (!ReadMachineValue(path, name, &value) || value.type != REG_SZ) {
                return 0xFFFFFFFF;
            }
        }
        for (const wchar_t* name : {L"Problems", L"NotSetUpModels"}) {
            if (!ReadMachineValue(path, name, &value) || value.type != REG_MULTI_SZ) {
                return 0xFFFFFFFF;
            }
        }
        DWORD recorded = 0;
        if (!ReadMachineValue(path, L"ExitCode", &value) || value.type != REG_DWORD ||
            value.data.size() != sizeof recorded) {
            return 0xFFFFFFFF;
        }
        memcpy(&recorded, value.data.data(), sizeof recorded);
        return recorded;
    }

    // The run's LastRun in place, and nothing of a replacement beside it.
    static void ExpectWholeLastRun(const std::string& when, DWORD exitCode) {
        EXPECT_EQ(exitCode, WholeLastRunAt(kLastRunPath)) << when << ": LastRun";
        EXPECT_FALSE(MachineKeyExists(kLastRunPath + std::wstring(L".New"), kView64)) << when;
        EXPECT_FALSE(MachineKeyExists(kLastRunPath + std::wstring(L".Old"), kView64)) << when;
    }

    // What a reader of LastRun finds, LastRun.Old where LastRun is missing:
    // the earlier run's, or this one's, whole.
    static void ExpectLastRunKept(const std::string& when, DWORD exitCode) {
        DWORD found = WholeLastRunAt(kLastRunPath);
        if (!MachineKeyExists(kLastRunPath, kView64)) {
            found = WholeLastRunAt(kLastRunPath + std::wstring(L".Old"));
        }
        EXPECT_TRUE(found == kEarlierExitCode || found == exitCode)
            << when << ": LastRun (or LastRun.Old) records " << found;
    }

    // Both shortcuts patched, the records the original arguments, the flag set.
    static void ExpectPatched(const std::string& when) {
        EXPECT_EQ(PatchedShortCut(), ShortCutAt(Desktop())) << when;
        EXPECT_EQ(PatchedShortCut(), ShortCutAt(Group())) << when;
        for (const wchar_t* name : {kDesktopRecord, kGroupRecord}) {
            RegistryValue record;
            EXPECT_TRUE(ReadPatchRunValue(kModel, name, &record) &&
                        record == StringValue(kOriginal))
                << when << ": record " << testing::PrintToString(name);
        }
        EXPECT_TRUE(HasPatchFlag(kModel)) << when;
        ExpectNothingBeside(when);
    }

    // The original arguments in both, no flag and no record.
    static void ExpectUndone(const std::string& when) {
        EXPECT_EQ(WithArguments(kOriginal), ShortCutAt(Desktop())) << when;
        EXPECT_EQ(WithArguments(kOriginal), ShortCutAt(Group())) << when;
        RegistryValue value;
        EXPECT_FALSE(ReadFlag(kModel, &value)) << when << ": the flag is left";
        for (const wchar_t* name : {kDesktopRecord, kGroupRecord}) {
            EXPECT_FALSE(ReadPatchRunValue(kModel, name, &value))
                << when << ": record " << testing::PrintToString(name) << " is left";
        }
        ExpectNothingBeside(when);
    }

    // What a recovery run left of the model, to be put back as it was: the
    // bytes at both shortcuts' names and the model's PatchRun values.
    struct RecoveredState {
        std::string desktop;
        std::string group;
        bool hasPatchRun = false;
        std::vector<std::pair<std::wstring, RegistryValue>> patchRun;
    };

    static RecoveredState KeepRecoveredState() {
        RecoveredState state;
        state.desktop = FileBytes(Desktop());
        state.group = FileBytes(Group());
        UniqueHKey key;
        state.hasPatchRun = RegOpenKeyExW(HKEY_LOCAL_MACHINE, FlagKeyPath(kModel).c_str(), 0,
                                          KEY_READ | KEY_WOW64_64KEY, key.put()) == ERROR_SUCCESS;
        for (DWORD index = 0; state.hasPatchRun; ++index) {
            wchar_t name[256] = {};
            DWORD nameLength = ARRAYSIZE(name);
            if (RegEnumValueW(key.get(), index, name, &nameLength, nullptr, nullptr, nullptr,
                              nullptr) != ERROR_SUCCESS) {
                break;
            }
            RegistryValue value;
            ReadPatchRunValue(kModel, name, &value);
            state.patchRun.push_back({name, value});
        }
        return state;
    }

    static void RestoreRecoveredState(const RecoveredState& state) {
        WriteFileBytes(Desktop(), state.desktop);
        WriteFileBytes(Group(), state.group);
        DeleteKeyTree(HKEY_LOCAL_MACHINE, FlagKeyPath(kModel));
        if (state.hasPatchRun) {
            CreatePatchRunKey(kModel);
        }
        for (const auto& [name, value] : state.patchRun) {
            WritePatchRunValue(kModel, name.c_str(), value.type, value.data);
        }
    }

    // After a cut: a run for which no user has the model set up recovers
    // what the cut left; from there /Undo, and the patch followed by /Undo,
    // end as on an uncut machine.
    void CheckAfterCut(const std::string& when) {
        if (GetMode() != Mode::PlainRun) {
            ExpectLastRunKept(when, uncutExitCode_); // the cut may come after its replacement
        }
        DeleteUserInstall();
        if (!IsNew(&leftByAStep_)) {
            return;
        }
        const ToolRun recovery = RunReal(L"/AllUsers");
        ExpectOldOrNew(when + ", after a fleet run for no user");
        ExpectWholeLastRun(when + ", after a fleet run for no user", recovery.exitCode);
        InstallForUser(kModel);
        if (!IsNew(&leftByARecovery_)) {
            return;
        }
        // From what the recovery left of a cut patch, an administrator may roll
        // back or patch again: each ends as on an uncut machine. A cut /Undo
        // keeps the flag until both shortcuts are back, so that detection
        // sends the /Undo again; a patch run skips a flagged model, and only
        // follows the /Undo that finishes it.
        if (GetMode() == Mode::Undo) {
            ExpectUndoEnds(when + ", then /Undo");
        } else {
            const RecoveredState recovered = KeepRecoveredState();
            ExpectUndoEnds(when + ", then /Undo");
            RestoreRecoveredState(recovered);
        }
        const ToolRun patch = RunReal(L"/AllUsers");
        EXPECT_NE(4u, patch.exitCode) << when << ": " << testing::PrintToString(patch.log);
        ExpectPatched(when + ", after a fleet run");
        ExpectUndoEnds(when + ", then");
    }

    void ExpectUndoEnds(const std::string& when) {
        const ToolRun undo = RunReal(L"/Undo");
        EXPECT_EQ(0u, undo.exitCode) << when << ": " << testing::PrintToString(undo.log);
        ExpectUndone(when + ", after /Undo");
    }

    // After a failure: no fleet run reads as done where it left something
    // unfinished, a plain run leaves every shortcut whole, and a clean run of
    // the same mode heals the machine.
    void CheckAfterFailure(const std::string& when, const ToolRun& failed) {
        if (GetMode() != Mode::PlainRun) {
            ExpectLastRunKept(when, failed.exitCode);
        }
        switch (GetMode()) {
        case Mode::FleetRun:
            if (failed.exitCode == 0 || failed.exitCode == 1) {
                ExpectPatched(when + " (exit " + std::to_string(failed.exitCode) + ")");
            }
            if (!IsNew(&leftByAStep_)) {
                return;
            }
            {
                const ToolRun clean = RunReal(L"/AllUsers");
                EXPECT_TRUE(clean.exitCode == 0 || clean.exitCode == 1)
                    << when << ", a clean fleet run: " << testing::PrintToString(clean.log);
            }
            ExpectPatched(when + ", after a clean fleet run");
            return;
        case Mode::PlainRun:
            ExpectOldOrNew(when);
            if (!IsNew(&leftByAStep_)) {
                return;
            }
            RunReal(L"");
            ExpectOldOrNew(when + ", after a clean plain run");
            ExpectUndoEnds(when);
            return;
        case Mode::Undo:
            if (failed.exitCode == 0) {
                ExpectUndone(when + " (exit 0)");
            }
            if (!IsNew(&leftByAStep_)) {
                return;
            }
            ExpectUndoEnds(when);
            return;
        }
    }

    static void DeleteUserInstall() {
        RegDeleteKeyW(HKEY_CURRENT_USER,
                      (std::wstring(L"Software\\Orvex\\") + kModel.printerName).c_str());
    }

    // All a run of the tool reads of this machine, for this model: the bytes
    // at both shortcuts' names and at the tool's names beside them, the
    // model's keys, and the tool's own key. LastRun's keys count by whether
    // they are there: no run reads their values (a run replaces LastRun.New
    // whole, and recovers LastRun.Old by its name); every cut checks them
    // directly before it is compared.
    static std::string StateKey() {
        std::string state;
        for (const std::wstring& link : {Desktop(), Group()}) {
            for (const wchar_t* suffix : {L"", L".TamrelNew", L".TamrelBackup"}) {
                const std::wstring path = link + suffix;
                state += FileExists(path) ? FileBytes(path) : std::string("<none>");
                state += '|';
            }
        }
        state += KeyState(HKEY_LOCAL_MACHINE, kMachineKey) + '|';
        state += KeyState(HKEY_LOCAL_MACHINE, FlagKeyPath(kModel)) + '|';
        state += KeyState(HKEY_CURRENT_USER, kUserKey) + '|';
        state += KeyState(HKEY_LOCAL_MACHINE, L"SOFTWARE\\TamrelShortCutUpdate\\SearchedProfiles");
        for (const wchar_t* suffix : {L"", L".New", L".Old"}) {
            state += MachineKeyExists(kLastRunPath + std::wstring(suffix), kView64) ? "|run" : "|-";
        }
        return state;
    }

    // true the first time a state is met at this point of the checks.
    static bool IsNew(std::set<std::string>* seen) { return seen->insert(StateKey()).second; }

    DWORD uncutExitCode_ = 0;
    // The states the checks already went on from: after a cut or a failure,
    // and after the recovery run that follows a cut.
    std::set<std::string> leftByAStep_;
    std::set<std::string> leftByARecovery_;
    std::string originalBytes_;
    std::string patchedBytes_;
};

TEST_P(StepCut, EveryStepHeals) {
    const std::vector<std::string> steps = TraceSteps();
    ASSERT_FALSE(steps.empty()) << "the run changed nothing";
    size_t tried = 0;
    for (DWORD n = 1; n <= steps.size(); ++n) {
        for (const Way& way : WaysAt(n, steps[n - 1])) {
            const std::string when =
                "step " + std::to_string(n) + " (" + steps[n - 1] + ")" + way.name;
            MakeStartState();
            const ToolRun run = RunStepCut(way.environment);
            ++tried;
            if (std::get<2>(GetParam()) == Pass::Cut) {
                ASSERT_EQ(machine::kStepCutExitCode, run.exitCode)
                    << when << ": the run ended before it, " << testing::PrintToString(run.log);
                CheckAfterCut(when);
            } else {
                CheckAfterFailure(when, run);
            }
            if (HasFailure()) {
                return; // the first step that does not heal is the one to read
            }
        }
    }
    // Past the last step the run is not cut: it finishes.
    MakeStartState();
    const ToolRun past =
        RunStepCut(WaysAt(static_cast<DWORD>(steps.size() + 1), "")[0].environment);
    EXPECT_NE(machine::kStepCutExitCode, past.exitCode) << "a run cut past its last traced step";
    std::cout << "[ steps    ] " << tried << " runs over " << steps.size()
              << " steps, each healed; " << leftByAStep_.size() << " states left by them, "
              << leftByARecovery_.size() << " after the recovery run\n";
}

std::string StepCutName(const testing::TestParamInfo<std::tuple<Mode, StepBuild, Pass>>& info) {
    const char* modes[] = {"FleetRun", "PlainRun", "Undo"};
    return std::string(modes[static_cast<int>(std::get<0>(info.param))]) +
           (std::get<2>(info.param) == Pass::Cut ? "Cut" : "Failed") + "_" +
           std::get<1>(info.param).stepCut.name;
}

INSTANTIATE_TEST_SUITE_P(
    , StepCut,
    testing::Combine(testing::Values(Mode::FleetRun, Mode::PlainRun, Mode::Undo),
                     testing::ValuesIn(kStepBuilds), testing::Values(Pass::Cut, Pass::Fail)),
    StepCutName);

} // namespace

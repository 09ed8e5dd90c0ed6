#include "tests/pilot/PilotScenario.h"

#include <windows.h>

#include <cstdio>
#include <map>

#include "app/PrinterDetails.h"
#include "app/PrinterShortCutUpdate.h"
#include "app/ShortCutPaths.h"
#include "tests/pilot/PilotMachine.h"
#include "tests/pilot/PilotText.h"
#include "tests/support/ShortCutFile.h"

namespace pilot {

namespace {

// A user who is not signed in and never was: the SID is made up.
const wchar_t* const kMadeUpSid = L"S-1-5-21-4107-4108-4109-1801";
const wchar_t* const kTaskName = L"TamrelPilotStep";
const std::wstring kPatched = L"-Start KTZDevicePage";
const std::wstring kScripts[] = {L"Detect", L"DetectRollback", L"Requirement", L"Report"};
constexpr DWORD kToolTimeoutMs = 10 * 60 * 1000;

// Set up for the made-up user; set up for nobody; set up for the user but
// installed for the machine only in the step whose save is refused.
const PrinterTableRow& kUserModel = kPrinterTable[0];
const PrinterTableRow& kNobodysModel = kPrinterTable[1];
const PrinterTableRow& kLateModel = kPrinterTable[2];

std::wstring SystemFolder() {
    wchar_t folder[MAX_PATH] = {};
    GetSystemDirectoryW(folder, MAX_PATH);
    return WithSeparator(folder);
}

std::wstring PatchRunKey(const PrinterTableRow& model) {
    return kInstalledProducts + model.productGuid + L"\\PatchRun";
}

bool IsFlagged(const PrinterTableRow& model) {
    return MachineValueExists(PatchRunKey(model), L"HISTORY");
}

std::wstring ArgumentsOf(const std::wstring& path) {
    ShortCutFields fields;
    return SUCCEEDED(ReadShortCut(path, &fields)) ? fields.arguments : L"<unreadable>";
}

std::vector<std::wstring> ShortCutsOf(const PrinterTableRow& model) {
    return {DesktopShortCutPath(model.printerName).path,
            ProgramGroupShortCutPath(model.printerName).path};
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// How one run of the tool went.
struct ToolResult {
    bool ran = false;
    DWORD exitCode = 0;
    std::string problem;
};

class Scenario {
  public:
    Scenario(const ScenarioSetting& setting, const wchar_t* build, std::vector<Outcome>* outcomes)
        : setting_(setting), build_(build), outcomes_(outcomes),
          tool_(WithSeparator(setting.kitFolder) + build + L"\\TamrelShortCutUpdate.exe"),
          profile_(WithSeparator(setting.workFolder) + L"Profiles\\PilotUser") {}

    void Run() {
        if (!SetUp()) {
            return;
        }
        CheckScripts(L"setup", {{L"Detect", ""},
                                {L"DetectRollback", "TamrelShortCutUpdate rolled back: nothing "
                                                    "of the patch is left"},
                                {L"Requirement", "True"},
                                {L"Report", "TamrelShortCutUpdate: no /AllUsers or /Undo run "
                                            "recorded"}});
        Patch();
        RefusedSave();
        Undo();
        TearDown();
    }

  private:
    bool SetUp() {
        TearDown();
        DeleteMachineTree(kToolKey); // no memory of earlier searches, no LastRun
        std::vector<std::string> problems;
        MakeFolders(profile_);
        if (LONG status = WriteUserHive(profile_ + L"\\NTUSER.DAT",
                                        {kUserModel.printerName, kLateModel.printerName})) {
            problems.push_back("the made-up user's hive: " + Utf8(ErrorText(status)));
        }
        if (LONG status = ListProfile(kMadeUpSid, profile_)) {
            problems.push_back("the made-up user's profile entry: " + Utf8(ErrorText(status)));
        }
        for (const PrinterTableRow* model : {&kUserModel, &kNobodysModel, &kLateModel}) {
            if (model != &kLateModel) {
                CreateMachineKey(kInstalledProducts + model->productGuid);
            }
            for (const std::wstring& path : ShortCutsOf(*model)) {
                MakeFolders(ParentFolder(path));
                if (FAILED(WriteShortCut(path, TypicalShortCut()))) {
                    problems.push_back("cannot write " + Utf8(path));
                }
            }
        }
        Record(L"setup", problems);
        return problems.empty();
    }

    void TearDown() {
        DeleteMachineTree(L"SOFTWARE\\Orvex");
        UnlistProfile(kMadeUpSid);
        for (const PrinterTableRow* model : {&kUserModel, &kNobodysModel, &kLateModel}) {
            for (const std::wstring& path : ShortCutsOf(*model)) {
                DeleteFileW(path.c_str());
            }
        }
    }

    void Patch() {
        const ToolResult run = RunTool(L"/AllUsers", L"patched");
        std::vector<std::string> problems = RunProblems(run, 0);
        Expect(IsFlagged(kUserModel), "the user's model is not flagged", &problems);
        Expect(!IsFlagged(kNobodysModel), "the model set up for nobody is flagged", &problems);
        for (const std::wstring& path : ShortCutsOf(kUserModel)) {
            Expect(ArgumentsOf(path) == kPatched, "not patched: " + Utf8(path), &problems);
        }
        for (const std::wstring& path : ShortCutsOf(kNobodysModel)) {
            Expect(ArgumentsOf(path) == TypicalShortCut().arguments,
                   "changed although set up for nobody: " + Utf8(path), &problems);
        }
        std::vector<std::wstring> notSetUp;
        ReadMachineStrings(kLastRunKey, L"NotSetUpModels", &notSetUp);
        Expect(notSetUp == std::vector<std::wstring>{kNobodysModel.productGuid},
               "LastRun's NotSetUpModels is not the model set up for nobody", &problems);
        Record(L"patched", problems);
        CheckScripts(L"patched",
                     {{L"Detect", "TamrelShortCutUpdate installed: 2 model(s) patched or set up "
                                  "for no user"},
                      {L"DetectRollback", ""},
                      {L"Requirement", "True"},
                      {L"Report", ReportLine()}});
    }

    void RefusedSave() {
        CreateMachineKey(kInstalledProducts + kLateModel.productGuid);
        const std::wstring held = DesktopShortCutPath(kLateModel.printerName).path;
        // Open without FILE_SHARE_DELETE: nothing can replace it meanwhile.
        UniqueHandle hold(CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        const bool wasHeld = hold.valid();
        const ToolResult run = RunTool(L"/AllUsers", L"refused");
        hold.reset();
        std::vector<std::string> problems = RunProblems(run, 4);
        Expect(wasHeld, "could not hold " + Utf8(held), &problems);
        Expect(!IsFlagged(kLateModel), "the model whose save was refused is flagged", &problems);
        Expect(ArgumentsOf(held) == TypicalShortCut().arguments, "the held shortcut changed",
               &problems);
        std::vector<std::wstring> reported;
        ReadMachineStrings(kLastRunKey, L"Problems", &reported);
        Expect(!reported.empty(), "LastRun names no problem", &problems);
        Record(L"refused", problems);
        CheckScripts(L"refused", {{L"Detect", ""},
                                  {L"DetectRollback", ""},
                                  {L"Requirement", "True"},
                                  {L"Report", ReportLine()}});
    }

    void Undo() {
        const ToolResult run = RunTool(L"/Undo", L"undone");
        std::vector<std::string> problems = RunProblems(run, 0);
        for (const PrinterTableRow* model : {&kUserModel, &kNobodysModel, &kLateModel}) {
            Expect(!IsFlagged(*model), "still flagged: " + Utf8(model->printerName), &problems);
            for (const std::wstring& path : ShortCutsOf(*model)) {
                Expect(ArgumentsOf(path) == TypicalShortCut().arguments,
                       "not restored: " + Utf8(path), &problems);
            }
        }
        Record(L"undone", problems);
        CheckScripts(L"undone", {{L"Detect", ""},
                                 {L"DetectRollback", "TamrelShortCutUpdate rolled back: nothing "
                                                     "of the patch is left"},
                                 {L"Requirement", "True"},
                                 {L"Report", ReportLine()}});
    }

    // What Report.ps1 must print for the LastRun the tool just wrote.
    std::string ReportLine() const {
        std::wstring version, switches, finished;
        DWORD exitCode = 0;
        std::vector<std::wstring> problems;
        ReadMachineString(kLastRunKey, L"Version", &version);
        ReadMachineString(kLastRunKey, L"Switches", &switches);
        ReadMachineString(kLastRunKey, L"Finished", &finished);
        ReadMachineDword(kLastRunKey, L"ExitCode", &exitCode);
        ReadMachineStrings(kLastRunKey, L"Problems", &problems);
        std::wstring line = L"TamrelShortCutUpdate " + version + L" " + switches + L", finished " +
                            finished + L", exit " + std::to_wstring(exitCode) + L", " +
                            std::to_wstring(problems.size()) + L" problem(s)";
        if (!problems.empty()) {
            line += L", first: " + problems[0];
        }
        return Utf8(line);
    }

    std::vector<std::string> RunProblems(const ToolResult& run, DWORD expectedExit) const {
        if (!run.ran) {
            return {run.problem};
        }
        if (run.exitCode != expectedExit) {
            return {"exit code " + std::to_string(run.exitCode) + ", expected " +
                    std::to_string(expectedExit)};
        }
        return {};
    }

    static void Expect(bool holds, const std::string& otherwise,
                       std::vector<std::string>* problems) {
        if (!holds) {
            problems->push_back(otherwise);
        }
    }

    void Record(const std::wstring& step, const std::vector<std::string>& problems) {
        Outcome outcome;
        outcome.group = "Tool";
        outcome.name = Utf8(step + L"/" + build_);
        outcome.kind = problems.empty() ? Outcome::Passed : Outcome::Failed;
        for (const std::string& problem : problems) {
            outcome.message += (outcome.message.empty() ? "" : "; ") + problem;
        }
        outcomes_->push_back(outcome);
        wprintf(L"%ls %ls: %ls\n", step.c_str(), build_, problems.empty() ? L"ok" : L"FAILED");
    }

    ToolResult RunTool(const std::wstring& arguments, const std::wstring& step) {
        ToolResult result = IsWine() ? RunHere(arguments) : RunAsSystem(arguments);
        KeepLog(step);
        return result;
    }

    // As a deployment runs it: a scheduled task in the SYSTEM account, its
    // exit code read from the LastRun key that every fleet run writes.
    ToolResult RunAsSystem(const std::wstring& arguments) {
        ToolResult result;
        DeleteMachineTree(kLastRunKey);
        const std::wstring schtasks = Quoted(SystemFolder() + L"schtasks.exe");
        const std::wstring output = WithSeparator(setting_.workFolder) + L"schtasks.txt";
        // A start time already past today: the task runs only when asked to.
        const ProcessRun created =
            RunProgram(schtasks + L" /Create /F /TN " + kTaskName + L" /SC ONCE /ST 00:00 " +
                           L"/RU SYSTEM /RL HIGHEST /TR \"" + tool_ + L" " + arguments + L"\"",
                       L"", output, 60000);
        if (!created.started || created.exitCode != 0) {
            result.problem = "schtasks /Create failed: " + Trimmed(created.output);
            return result;
        }
        const ProcessRun started =
            RunProgram(schtasks + L" /Run /TN " + kTaskName, L"", output, 60000);
        if (started.started && started.exitCode == 0) {
            DWORD exitCode = 0;
            std::wstring finished;
            for (DWORD waited = 0; waited < kToolTimeoutMs && !result.ran; waited += 500) {
                Sleep(500);
                result.ran = ReadMachineString(kLastRunKey, L"Finished", &finished) &&
                             ReadMachineDword(kLastRunKey, L"ExitCode", &exitCode);
            }
            result.exitCode = exitCode;
            if (!result.ran) {
                result.problem = "the task as SYSTEM wrote no LastRun within 10 minutes";
            }
            Sleep(2000); // the tool ends right after its last write
        } else {
            result.problem = "schtasks /Run failed: " + Trimmed(started.output);
        }
        RunProgram(schtasks + L" /Delete /F /TN " + kTaskName, L"", output, 60000);
        return result;
    }

    ToolResult RunHere(const std::wstring& arguments) {
        if (!reportedNoSystemTask_) {
            Outcome outcome;
            outcome.group = "Tool";
            outcome.name = Utf8(std::wstring(L"as SYSTEM/") + build_);
            outcome.kind = Outcome::Skipped;
            outcome.message = "not available here: Wine runs no scheduled task as SYSTEM; the "
                              "tool ran in this account instead";
            outcomes_->push_back(outcome);
            reportedNoSystemTask_ = true;
        }
        ToolResult result;
        const ProcessRun run =
            RunProgram(Quoted(tool_) + L" " + arguments, setting_.workFolder,
                       WithSeparator(setting_.workFolder) + L"tool-output.txt", kToolTimeoutMs);
        result.ran = run.started && !run.timedOut;
        result.exitCode = run.exitCode;
        if (!result.ran) {
            result.problem = run.started ? "did not end within 10 minutes"
                                         : "did not start: " + Utf8(ErrorText(run.startError));
        }
        return result;
    }

    // The log of the run just made, from SYSTEM's temporary folder or this
    // account's, into the results.
    void KeepLog(const std::wstring& step) const {
        wchar_t windows[MAX_PATH] = {}, temp[MAX_PATH] = {};
        GetWindowsDirectoryW(windows, MAX_PATH);
        GetTempPathW(MAX_PATH, temp);
        std::wstring newest;
        FILETIME newestTime = {};
        for (const std::wstring& folder :
             {WithSeparator(windows) + L"SystemTemp\\", WithSeparator(windows) + L"Temp\\",
              std::wstring(temp)}) {
            WIN32_FILE_ATTRIBUTE_DATA data;
            const std::wstring log = WithSeparator(folder) + kLogFileName;
            if (GetFileAttributesExW(log.c_str(), GetFileExInfoStandard, &data) &&
                CompareFileTime(&data.ftLastWriteTime, &newestTime) > 0) {
                newest = log;
                newestTime = data.ftLastWriteTime;
            }
        }
        if (!newest.empty()) {
            CopyFileW(
                newest.c_str(),
                (WithSeparator(setting_.resultsFolder) + L"tool-" + build_ + L"-" + step + L".log")
                    .c_str(),
                FALSE);
        }
    }

    void CheckScripts(const std::wstring& step,
                      const std::map<std::wstring, std::string>& expected) {
        for (const bool thirtyTwoBit : {false, true}) {
            std::wstring whyNot;
            const std::wstring powerShell = WindowsPowerShell(thirtyTwoBit, &whyNot);
            const std::wstring width = thirtyTwoBit ? L"32-bit" : L"64-bit";
            if (powerShell.empty()) {
                Outcome outcome;
                outcome.group = "Scripts";
                outcome.name = Utf8(step + L"/" + build_ + L"/" + width);
                outcome.kind = Outcome::Skipped;
                outcome.message = "the four scripts under Windows PowerShell 5.1 " + Utf8(width) +
                                  ": not available here: " + Utf8(whyNot);
                outcomes_->push_back(outcome);
                continue;
            }
            for (const std::wstring& script : kScripts) {
                CheckScript(powerShell, script, step + L"/" + build_ + L"/" + width,
                            expected.at(script));
            }
        }
    }

    void CheckScript(const std::wstring& powerShell, const std::wstring& script,
                     const std::wstring& name, const std::string& expected) {
        const std::wstring path =
            WithSeparator(setting_.kitFolder) + L"scripts\\" + script + L".ps1";
        const ProcessRun run = RunProgram(
            Quoted(powerShell) +
                L" -NoLogo -NoProfile -NonInteractive -ExecutionPolicy Bypass -File " +
                Quoted(path),
            setting_.workFolder, WithSeparator(setting_.workFolder) + L"script.txt", 120000);
        Outcome outcome;
        outcome.group = "Scripts";
        outcome.name = Utf8(script + L"/" + name);
        const std::string printed = Trimmed(run.output);
        if (!run.started || run.timedOut || run.exitCode != 0 || printed != expected) {
            outcome.kind = Outcome::Failed;
            outcome.message = "exit code " + std::to_string(run.exitCode) + ", printed \"" +
                              printed + "\", expected \"" + expected + "\"";
        }
        outcomes_->push_back(outcome);
    }

    const ScenarioSetting& setting_;
    const wchar_t* build_;
    std::vector<Outcome>* outcomes_;
    const std::wstring tool_;
    const std::wstring profile_;
    bool reportedNoSystemTask_ = false;
};

} // namespace

std::wstring WindowsPowerShell(bool thirtyTwoBit, std::wstring* whyNot) {
    if (IsWine()) {
        *whyNot = L"Wine has no Windows PowerShell 5.1";
        return {};
    }
    wchar_t folder[MAX_PATH] = {};
    const UINT length = thirtyTwoBit ? GetSystemWow64DirectoryW(folder, MAX_PATH)
                                     : GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0) {
        *whyNot = L"no 32-bit system folder (" + ErrorText(GetLastError()) + L")";
        return {};
    }
    const std::wstring path = WithSeparator(folder) + L"WindowsPowerShell\\v1.0\\powershell.exe";
    if (!FileExists(path)) {
        *whyNot = L"no " + path;
        return {};
    }
    return path;
}

std::vector<Outcome> RunToolScenario(const ScenarioSetting& setting) {
    std::vector<Outcome> outcomes;
    for (const wchar_t* build : {L"x64", L"x86"}) {
        Scenario(setting, build, &outcomes).Run();
    }
    return outcomes;
}

} // namespace pilot

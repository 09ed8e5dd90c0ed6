/*
 * Drives the shortcut tool through a chain of machine states and judges it from outside, by
 * reading back registry values, shortcut arguments, exit codes and script output. RunToolScenario
 * first settles how scripts may run, then hands those passes to one Scenario per build, x64 before
 * x86. The steps of a Scenario build on one another, with the machine itself as their shared
 * state, so their order matters. Findings go as Outcomes into one vector; a failed check is
 * collected there and later steps still run, except that a failed SetUp ends that build.
 */
#include "pilot/PilotScenario.h"

#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <map>

#include "app/PrinterDetails.h"
#include "app/PrinterShortCutUpdate.h"
#include "app/ShortCutPaths.h"
#include "base/UniqueHandle.h"
#include "profiles/EnabledPrivileges.h"
#include "pilot/PilotGuard.h"
#include "pilot/PilotMachine.h"
#include "pilot/PilotTask.h"
#include "pilot/PilotFiles.h"
#include "pilot/PilotProcess.h"
#include "pilot/PilotText.h"
#include "pilot/ShortCutFile.h"

namespace pilot {

namespace {

// Used for the tool's runs and the scripts' runs alike, so they have to follow one another and not
// overlap.
const wchar_t* const kTaskName = L"TamrelPilotStep";
// The exact arguments a patched shortcut must hold; Patch compares the whole string, so an extra
// space would count as not patched.
const std::wstring kPatched = L"-Start KTZDevicePage";
const std::wstring kScripts[] = {L"Detect", L"DetectRollback", L"Requirement", L"Report"};
// 600,000 ms. RunHere's message spells the limit out as 10 minutes, so change both together.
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

// The test is whether the HISTORY value exists under the model's PatchRun key; what it contains
// does not matter here.
bool IsFlagged(const PrinterTableRow& model) {
    return MachineValueExists(PatchRunKey(model), L"HISTORY");
}

// The placeholder equals neither kPatched nor the typical arguments, so a missing or damaged
// shortcut fails whichever comparison the caller makes.
std::wstring ArgumentsOf(const std::wstring& path) {
    ShortCutFields fields;
    return SUCCEEDED(ReadShortCut(path, &fields)) ? fields.arguments : L"<unreadable>";
}

std::vector<std::wstring> ShortCutsOf(const PrinterTableRow& model) {
    return {DesktopShortCutPath(model.printerName).path,
            ProgramGroupShortCutPath(model.printerName).path};
}

// How one run of the tool went.
struct ToolResult {
    // When ran is false, problem holds the reason and exitCode is not to be judged; RunProblems
    // keeps to that order.
    bool ran = false;
    DWORD exitCode = 0;
    std::string problem;
    std::string note; // the exit code as Task Scheduler and LastRun give it
};

// How the scripts run in one pass: the execution policy, and whether in
// Constrained Language Mode.
struct ScriptPass {
    const wchar_t* policy;
    bool constrained;
};

// The hive loaded while the scripts look for a model's per-user key.
const wchar_t* const kLoadedHiveName = L"TamrelPilotHive";

// Windows PowerShell with these arguments, as SYSTEM through a task like the
// tool's: cmd.exe keeps what it printed in a file, and its exit code is the
// task's result.
struct PowerShellRun {
    TaskRun task;
    std::string printed;
};

// The printed text travels through a file in the work folder because a scheduled task has no
// console to read from. The script's own exit code passes through cmd.exe into the task's result,
// so callers can judge both.
PowerShellRun RunPowerShellAsSystem(const std::wstring& powerShell, const std::wstring& arguments,
                                    const std::wstring& workFolder) {
    const std::wstring output = WithSeparator(workFolder) + L"powershell.txt";
    // Output left by the previous run must go first: if this task fails to start, the old text
    // would otherwise be read as its answer.
    DeleteFileW(output.c_str());
    PowerShellRun run;
    // The outer quotes around the command are for cmd /c, which strips the first and last quote
    // and leaves the inner quoted paths whole. With 2>&1 error text lands in the same file, so a
    // script that is expected to print nothing also fails on an error message. The limit is two
    // minutes.
    run.task = RunAsSystemTask(
        kTaskName,
        TaskXml({SystemFolder() + L"cmd.exe",
                 L"/d /c \"" + Quoted(powerShell) + L" -NoLogo -NoProfile -NonInteractive " +
                     arguments + L" > " + Quoted(output) + L" 2>&1\"",
                 workFolder}),
        120000);
    ReadWholeFile(output, &run.printed);
    // Drops the line end that PowerShell writes after its output, so that callers can compare with
    // plain strings.
    run.printed = Trimmed(run.printed);
    return run;
}

// A step of the runner's own about the scripts, skipped until it says otherwise.
Outcome ScriptsStep(const char* name) {
    Outcome outcome;
    outcome.group = "Scripts";
    outcome.name = name;
    outcome.kind = Outcome::Skipped;
    return outcome;
}

// One build's walk through all states. It keeps references to the setting and the passes and a
// pointer to the outcomes, so these must outlive it; RunToolScenario holds them as locals or
// parameters for the whole call.
class Scenario {
  public:
    // With the build x64 the tool is taken from x64\TamrelShortCutUpdate.exe in the kit folder.
    // The profile folder is the same for both builds, which is one reason to run them in turn.
    Scenario(const ScenarioSetting& setting, const wchar_t* build,
             const std::vector<ScriptPass>& passes, std::vector<Outcome>* outcomes)
        : setting_(setting), build_(build), passes_(passes), outcomes_(outcomes),
          tool_(WithSeparator(setting.kitFolder) + build + L"\\TamrelShortCutUpdate.exe"),
          profile_(WithSeparator(setting.workFolder) + L"Profiles\\PilotUser") {}

    // The scripts are checked once before the tool has run at all, which is the one state where
    // Report has no LastRun to print. After that each step leaves the state the next one starts
    // from: RefusedSave needs the models Patch handled, and Undo needs something patched to
    // restore.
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
    // Collects what goes wrong instead of stopping at the first error, so that one report lists
    // every setup fault. False tells Run to leave out the remaining steps, whose checks would mean
    // nothing on a half-built machine.
    bool SetUp() {
        // Clears what an earlier build or a broken-off run left, so that old flags and shortcuts
        // cannot pass for results of this run.
        TearDown();
        DeleteMachineTree(kToolKey); // no memory of earlier searches, no LastRun
        std::vector<std::string> problems;
        MakeFolders(profile_);
        // The hive names two models, the user's and the late one. The third is deliberately
        // absent, which is what makes it set up for nobody.
        if (LONG status = WriteUserHive(profile_ + L"\\NTUSER.DAT",
                                        {kUserModel.printerName, kLateModel.printerName})) {
            problems.push_back("the made-up user's hive: " + Utf8(ErrorText(status)));
        }
        if (LONG status = ListProfile(kMadeUpSid, profile_)) {
            problems.push_back("the made-up user's profile entry: " + Utf8(ErrorText(status)));
        }
        for (const PrinterTableRow* model : {&kUserModel, &kNobodysModel, &kLateModel}) {
            // The late model gets its shortcuts now but its product key only in RefusedSave. Patch
            // therefore sees two installed models, and Detect's expected text after it says 2
            // model(s), not 3.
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

    // Works on any state, complete or not, since SetUp also calls it before anything has been
    // created. The hive and profile folders in the work folder stay.
    void TearDown() {
        // Takes the whole tree, not only the keys SetUp and RefusedSave create.
        DeleteMachineTree(L"SOFTWARE\\Orvex");
        UnlistProfile(kMadeUpSid);
        for (const PrinterTableRow* model : {&kUserModel, &kNobodysModel, &kLateModel}) {
            for (const std::wstring& path : ShortCutsOf(*model)) {
                DeleteFileW(path.c_str());
            }
        }
    }

    // Checks both directions: the user's model must be flagged and both its shortcuts rewritten,
    // while the model set up for nobody must stay unflagged, keep its arguments and be listed in
    // LastRun.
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
        // Compares the whole list, so an additional model fails as well as a missing one. If the
        // value cannot be read the list stays empty and the check fails too.
        Expect(notSetUp == std::vector<std::wstring>{kNobodysModel.productGuid},
               "LastRun's NotSetUpModels is not the model set up for nobody", &problems);
        Record(L"patched", problems, run.note);
        CheckScripts(L"patched",
                     {{L"Detect", "TamrelShortCutUpdate installed: 2 model(s) patched or set up "
                                  "for no user"},
                      {L"DetectRollback", ""},
                      {L"Requirement", "True"},
                      {L"Report", ReportLine()}});
        // Has to follow directly: it expects the state Patch has just left and the same LastRun,
        // as the tool does not run again in between.
        CheckScriptsWithTheModelInALoadedHive();
    }

    // A user who has set up the model found set up for nobody is signed in
    // now: Detect.ps1 finds its key in the loaded hive, and the machine is
    // pending again.
    void CheckScriptsWithTheModelInALoadedHive() {
        const std::wstring step = L"patched, hive loaded";
        if (IsWine()) {
            // The empty map is harmless here, because under Wine WindowsPowerShell returns no path
            // for either width and CheckScripts records the skip before it looks up an expected
            // text.
            CheckScripts(step, {}); // reported as not available here
            return;
        }
        const std::wstring hive = WithSeparator(setting_.workFolder) + L"LoadedHive\\NTUSER.DAT";
        MakeFolders(ParentFolder(hive));
        LONG status = WriteUserHive(hive, {kNobodysModel.printerName});
        // Loading and unloading a hive both need these two privileges, so the object has to live
        // until after RegUnLoadKeyW at the end of the method.
        const EnabledPrivileges privileges({SE_RESTORE_NAME, SE_BACKUP_NAME});
        // Tried only if the hive file was written; otherwise status still carries the write error
        // into the message below.
        if (status == ERROR_SUCCESS) {
            status = RegLoadKeyW(HKEY_USERS, kLoadedHiveName, hive.c_str());
        }
        if (status != ERROR_SUCCESS) {
            Record(step, {"cannot load a hive that holds the model's per-user key: " +
                          Utf8(ErrorText(status))});
            return;
        }
        // Detect must now print nothing, although the tool changed nothing since it printed its
        // installed text. Report still gives the /AllUsers run, because LastRun is unchanged.
        CheckScripts(step, {{L"Detect", ""},
                            {L"DetectRollback", ""},
                            {L"Requirement", "True"},
                            {L"Report", ReportLine()}});
        // Without this the hive file stays in use and the name under HKEY_USERS stays taken, and
        // the next build's pass uses the same file and the same name.
        status = RegUnLoadKeyW(HKEY_USERS, kLoadedHiveName);
        Record(step, status == ERROR_SUCCESS ? std::vector<std::string>{}
                                             : std::vector<std::string>{"cannot unload the hive: " +
                                                                        Utf8(ErrorText(status))});
    }

    // Shows that a shortcut that cannot be saved leaves its model unflagged and is reported, by
    // blocking the late model's desktop shortcut during the run.
    void RefusedSave() {
        // From here on the late model counts as installed, so this /AllUsers run is the first to
        // meet it.
        CreateMachineKey(kInstalledProducts + kLateModel.productGuid);
        const std::wstring held = DesktopShortCutPath(kLateModel.printerName).path;
        // Open without FILE_SHARE_DELETE: nothing can replace it meanwhile.
        UniqueHandle hold(CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        // Kept now because reset() below gives the handle up. If the file was not held, the run
        // proves nothing about a refused save, and the step must fail for that reason.
        const bool wasHeld = hold.valid();
        const ToolResult run = RunTool(L"/AllUsers", L"refused");
        // Released as soon as the tool has ended, since Undo and TearDown have to be able to
        // replace and delete this file.
        hold.reset();
        // Exit code 4 is the pass here; a run that ends with 0 fails the step with "exit code 0,
        // expected 4".
        std::vector<std::string> problems = RunProblems(run, 4);
        Expect(wasHeld, "could not hold " + Utf8(held), &problems);
        Expect(!IsFlagged(kLateModel), "the model whose save was refused is flagged", &problems);
        Expect(ArgumentsOf(held) == TypicalShortCut().arguments, "the held shortcut changed",
               &problems);
        std::vector<std::wstring> reported;
        ReadMachineStrings(kLastRunKey, L"Problems", &reported);
        Expect(!reported.empty(), "LastRun names no problem", &problems);
        Record(L"refused", problems, run.note);
        CheckScripts(L"refused", {{L"Detect", ""},
                                  {L"DetectRollback", ""},
                                  {L"Requirement", "True"},
                                  {L"Report", ReportLine()}});
    }

    // Goes through all three models, including the two that should have had nothing to undo, so
    // that a flag or arguments wrongly left on them show up as well.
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
        Record(L"undone", problems, run.note);
        CheckScripts(L"undone", {{L"Detect", ""},
                                 {L"DetectRollback", "TamrelShortCutUpdate rolled back: nothing "
                                                     "of the patch is left"},
                                 {L"Requirement", "True"},
                                 {L"Report", ReportLine()}});
    }

    // What Report.ps1 must print for the LastRun the tool just wrote.
    std::string ReportLine() const {
        // Version and finish time differ from run to run, so the line is put together from LastRun
        // instead of being fixed. With switches /AllUsers, exit code 4 and one problem it ends in
        // "exit 4, 1 problem(s), first: " and that problem; with none it stops after "0
        // problem(s)". It must be called before the next tool run rewrites LastRun.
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

    // Gives at most one problem. A run that did not come off is reported by its own reason, since
    // its exit code would only mislead. Callers append their further checks to the returned list.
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

    // Adds to the list and carries on, so one step can report several broken expectations. The
    // text is built by the caller even when the check holds.
    static void Expect(bool holds, const std::string& otherwise,
                       std::vector<std::string>* problems) {
        if (!holds) {
            problems->push_back(otherwise);
        }
    }

    // The step passes exactly when the list is empty. For the step patched and the build x64 the
    // name is "patched/x64", and two problems a and b become the message "a; b".
    void Record(const std::wstring& step, const std::vector<std::string>& problems,
                const std::string& note = "") {
        Outcome outcome;
        outcome.group = "Tool";
        outcome.name = Utf8(step + L"/" + build_);
        outcome.kind = problems.empty() ? Outcome::Passed : Outcome::Failed;
        outcome.note = note;
        for (const std::string& problem : problems) {
            outcome.message += (outcome.message.empty() ? "" : "; ") + problem;
        }
        outcomes_->push_back(outcome);
        wprintf(L"%ls %ls: %ls\n", step.c_str(), build_, problems.empty() ? L"ok" : L"FAILED");
    }

    ToolResult RunTool(const std::wstring& arguments, const std::wstring& step) {
        // The definition is kept with the results, also where Wine cannot run it.
        const std::wstring xml = TaskXml({tool_, arguments, setting_.workFolder});
        // The build and step are part of the name, for example task-x64-patched.xml, so that no
        // run of the scenario overwrites another's definition.
        WriteWholeFile(WithSeparator(setting_.resultsFolder) + L"task-" + build_ + L"-" + step +
                           L".xml",
                       TaskXmlFileBytes(xml));
        ToolResult result = IsWine() ? RunHere(arguments) : RunAsSystem(xml);
        // Done whether the run succeeded or not, because the log matters most after a failure.
        KeepLog(step);
        return result;
    }

    // As a deployment runs it: a scheduled task in the SYSTEM account, its
    // exit code as Task Scheduler recorded it, beside the one the tool wrote
    // to LastRun.
    ToolResult RunAsSystem(const std::wstring& xml) {
        ToolResult result;
        // LastRun from an earlier run would otherwise be read below as this one's, and a tool that
        // wrote nothing would seem to have finished.
        DeleteMachineTree(kLastRunKey);
        const TaskRun task = RunAsSystemTask(kTaskName, xml, kToolTimeoutMs);
        if (!task.ended) {
            result.problem = task.problem;
            return result;
        }
        DWORD lastRunExit = 0;
        std::wstring finished;
        // Both values must be there. Finished is read only as a sign that the tool got as far as
        // completing its record; its text is not used.
        const bool hasLastRun = ReadMachineString(kLastRunKey, L"Finished", &finished) &&
                                ReadMachineDword(kLastRunKey, L"ExitCode", &lastRunExit);
        const Agreement agreement = CompareExitCodes(task.lastTaskResult, hasLastRun, lastRunExit);
        // A run whose two exit codes do not agree counts as not run, so RunProblems reports the
        // disagreement instead of judging either code. The text from CompareExitCodes becomes the
        // note or the problem accordingly.
        result.ran = agreement.agrees;
        // The tool's own code is preferred; Task Scheduler's result stands in when there is no
        // complete LastRun.
        result.exitCode = hasLastRun ? lastRunExit : static_cast<DWORD>(task.lastTaskResult);
        (agreement.agrees ? result.note : result.problem) = agreement.text;
        return result;
    }

    // The substitute under Wine: same program, arguments and folder, but as a child process in
    // this account, so its results do not show how the tool behaves as SYSTEM.
    ToolResult RunHere(const std::wstring& arguments) {
        // A Scenario runs the tool three times; the flag keeps the skipped entry to one for each
        // build.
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
        // A program stopped by the time limit did start, but its exit code says nothing about the
        // tool, so it does not count as having run.
        result.ran = run.started && !run.timedOut;
        result.exitCode = run.exitCode;
        result.note = "exit code " + std::to_string(run.exitCode) +
                      ", run in this account (no task: Wine runs none as SYSTEM)";
        if (!result.ran) {
            result.problem = run.started ? "did not end within 10 minutes"
                                         : "did not start: " + Utf8(ErrorText(run.startError));
        }
        return result;
    }

    // The log of the run just made, from SYSTEM's temporary folder or this
    // account's, into the results.
    void KeepLog(const std::wstring& step) const {
        // The account that ran the tool decides which temporary folder holds the log, and SYSTEM's
        // differs between Windows releases. All three candidates are looked at and the latest
        // written log wins.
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
            // newestTime starts at zero, so the first log found is taken, and a later folder
            // replaces it only with a strictly newer one.
            if (GetFileAttributesExW(log.c_str(), GetFileExInfoStandard, &data) &&
                CompareFileTime(&data.ftLastWriteTime, &newestTime) > 0) {
                newest = log;
                newestTime = data.ftLastWriteTime;
            }
        }
        std::string log;
        if (!newest.empty() && ReadWholeFile(newest, &log)) {
            WriteWholeFile(WithSeparator(setting_.resultsFolder) + L"tool-" + build_ + L"-" + step +
                               L".log",
                           log);
        }
    }

    // The map must hold an entry for each of the four names in kScripts, as at() throws for a
    // missing one. One step makes 2 widths x 4 scripts = 8 runs, or 16 when the constrained pass
    // was added.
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
            for (const ScriptPass& pass : passes_) {
                // The policy is switched on for one pass and taken off right after it, so that the
                // next width starts in the normal mode again.
                const bool constrained = pass.constrained && SetLockdownPolicy(true);
                for (const std::wstring& script : kScripts) {
                    CheckScript(powerShell, script, pass,
                                step + L"/" + build_ + L"/" + width +
                                    (pass.constrained ? L"/Constrained" : L""),
                                expected.at(script));
                }
                if (constrained) {
                    SetLockdownPolicy(false);
                }
            }
        }
    }

    // A script passes only if its task ended, its exit code is 0 and its trimmed output equals the
    // expected text exactly. An empty expected text is therefore a real demand: the script must
    // print nothing, not even an error.
    void CheckScript(const std::wstring& powerShell, const std::wstring& script,
                     const ScriptPass& pass, const std::wstring& name,
                     const std::string& expected) {
        const std::wstring path =
            WithSeparator(setting_.kitFolder) + L"scripts\\" + script + L".ps1";
        const PowerShellRun run = RunPowerShellAsSystem(powerShell,
                                                        std::wstring(L"-ExecutionPolicy ") +
                                                            pass.policy + L" -File " + Quoted(path),
                                                        setting_.workFolder);
        Outcome outcome;
        outcome.group = "Scripts";
        outcome.name = Utf8(script + L"/" + name);
        // The kind is set only on failure; on success the outcome keeps its initial one.
        if (!run.task.ended || run.task.lastTaskResult != 0 || run.printed != expected) {
            outcome.kind = Outcome::Failed;
            outcome.message =
                (run.task.ended ? "exit code " + std::to_string(run.task.lastTaskResult)
                                : run.task.problem) +
                ", printed \"" + run.printed + "\", expected \"" + expected + "\"";
        }
        outcomes_->push_back(outcome);
    }

    const ScenarioSetting& setting_;
    const wchar_t* build_;
    const std::vector<ScriptPass>& passes_;
    std::vector<Outcome>* outcomes_;
    const std::wstring tool_;
    const std::wstring profile_;
    // Belongs to one Scenario, so the x86 build reports the skip again under its own name.
    bool reportedNoSystemTask_ = false;
};

} // namespace

// The reason is written only when the result is empty, so callers test the path first and read
// whyNot after that. Wine is ruled out before any folder is asked for.
std::wstring WindowsPowerShell(bool thirtyTwoBit, std::wstring* whyNot) {
    if (IsWine()) {
        *whyNot = L"Wine has no Windows PowerShell 5.1";
        return {};
    }
    wchar_t folder[MAX_PATH] = {};
    // The 32-bit system folder has its own copy of PowerShell under the same relative path, so
    // only the starting folder differs between the widths.
    const UINT length = thirtyTwoBit ? GetSystemWow64DirectoryW(folder, MAX_PATH)
                                     : GetSystemDirectoryW(folder, MAX_PATH);
    // GetSystemWow64DirectoryW returns 0 on a Windows without 32-bit support, which is then a
    // reason to skip and not an error.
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

namespace {

// CRYPT32's functions, taken from System32 (SystemFunction), never imported.
template <typename Function> Function FromCrypt32(const char* name) {
    return SystemFunction<Function>(L"crypt32.dll", name);
}

// Each pointer takes its type from the declaration in wincrypt.h, so a wrong signature cannot slip
// in, but the name string still has to match it by hand. A new function belongs in loaded() too,
// which FirstPass asks before it calls through any pointer.
struct Crypt32Calls {
    decltype(&CryptQueryObject) queryObject =
        FromCrypt32<decltype(&CryptQueryObject)>("CryptQueryObject");
    decltype(&CryptMsgGetParam) messageParameter =
        FromCrypt32<decltype(&CryptMsgGetParam)>("CryptMsgGetParam");
    decltype(&CryptMsgClose) closeMessage = FromCrypt32<decltype(&CryptMsgClose)>("CryptMsgClose");
    decltype(&CertFindCertificateInStore) findCertificate =
        FromCrypt32<decltype(&CertFindCertificateInStore)>("CertFindCertificateInStore");
    decltype(&CertFreeCertificateContext) freeCertificate =
        FromCrypt32<decltype(&CertFreeCertificateContext)>("CertFreeCertificateContext");
    decltype(&CertOpenStore) openStore = FromCrypt32<decltype(&CertOpenStore)>("CertOpenStore");
    decltype(&CertCloseStore) closeStore = FromCrypt32<decltype(&CertCloseStore)>("CertCloseStore");
    decltype(&CertAddCertificateContextToStore) addCertificate =
        FromCrypt32<decltype(&CertAddCertificateContextToStore)>(
            "CertAddCertificateContextToStore");

    bool loaded() const {
        return queryObject && messageParameter && closeMessage && findCertificate &&
               freeCertificate && openStore && closeStore && addCertificate;
    }
};

// The functions are looked up once, at the first call, and shared from then on.
const Crypt32Calls& Crypt32() {
    static const Crypt32Calls calls;
    return calls;
}

// The certificate that signed the kit's x64 executable, from its signature.
struct UniqueCertificate {
    // Owns the context and frees it once. A copy would free it a second time, so hand it on by
    // pointer, as ReadSigner takes it.
    PCCERT_CONTEXT context = nullptr;
    ~UniqueCertificate() {
        if (context != nullptr) {
            Crypt32().freeCertificate(context);
        }
    }
};

// Opens the signature embedded in the file, asks for the signer's issuer and serial number, and
// finds the matching certificate among those the signature carries. It does not check that the
// signature is valid. False means that no certificate was found, and signer then stays empty.
bool ReadSigner(const std::wstring& file, UniqueCertificate* signer) {
    HCERTSTORE store = nullptr;
    HCRYPTMSG message = nullptr;
    if (!Crypt32().queryObject(CERT_QUERY_OBJECT_FILE, file.c_str(),
                               CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                               CERT_QUERY_FORMAT_FLAG_BINARY, 0, nullptr, nullptr, nullptr, &store,
                               &message, nullptr)) {
        return false;
    }
    DWORD size = 0;
    std::vector<BYTE> info;
    // The first call with no buffer only yields the size; the second fills the buffer. Index 0 is
    // the first signer.
    if (Crypt32().messageParameter(message, CMSG_SIGNER_CERT_INFO_PARAM, 0, nullptr, &size)) {
        info.resize(size);
        if (Crypt32().messageParameter(message, CMSG_SIGNER_CERT_INFO_PARAM, 0, info.data(),
                                       &size)) {
            signer->context =
                Crypt32().findCertificate(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                          CERT_FIND_SUBJECT_CERT, info.data(), nullptr);
        }
    }
    // Both are closed on each path after a successful query. The certificate found has its own
    // reference and stays usable after its store is closed.
    Crypt32().closeMessage(message);
    Crypt32().closeStore(store, 0);
    return signer->context != nullptr;
}

// Writing to a store of the local machine needs administrator rights. An entry already there is
// replaced, so adding the same certificate again is not a failure.
bool AddToMachineStore(PCCERT_CONTEXT certificate, const wchar_t* storeName) {
    const HCERTSTORE store = Crypt32().openStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                                 CERT_SYSTEM_STORE_LOCAL_MACHINE, storeName);
    if (store == nullptr) {
        return false;
    }
    const bool added =
        Crypt32().addCertificate(store, certificate, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    Crypt32().closeStore(store, 0);
    return added;
}

// All Signed, as Configuration Manager's default client setting runs
// scripts: only in Windows Sandbox, whose stores are thrown away with it,
// and only for a signed kit, whose signer then goes into the machine's
// TrustedPublisher and Root stores.
ScriptPass FirstPass(const ScenarioSetting& setting, std::vector<Outcome>* outcomes) {
    Outcome outcome = ScriptsStep("All Signed");
    // Bypass stands unless the signer gets into both stores; each other branch below leaves it and
    // only explains why.
    ScriptPass pass = {L"Bypass", false};
    if (!setting.signedKit) {
        outcome.message = "the kit is unsigned: the scripts ran with -ExecutionPolicy Bypass";
    } else if (setting.throwawayMachine) {
        outcome.message = "not on a machine vouched for with /ThrowawayMachine, whose certificate "
                          "stores the pilot leaves alone: the scripts ran with -ExecutionPolicy "
                          "Bypass";
    } else if (IsWine()) {
        outcome.message = "not available here: Wine has no Windows PowerShell 5.1";
    } else {
        // Freed at the end of this branch, which is soon enough: the stores keep their own entries
        // and later steps do not need the context.
        UniqueCertificate signer;
        const std::wstring exe =
            WithSeparator(setting.kitFolder) + L"x64\\TamrelShortCutUpdate.exe";
        // The order matters: loaded() guards the pointers the other calls use, and the stores are
        // touched only once a signer has been read. AllSigned needs both stores, one for the
        // publisher and one for the chain's root.
        if (Crypt32().loaded() && ReadSigner(exe, &signer) &&
            AddToMachineStore(signer.context, L"TrustedPublisher") &&
            AddToMachineStore(signer.context, L"Root")) {
            outcome.kind = Outcome::Passed;
            outcome.note = "the kit's signer was added to the machine's TrustedPublisher and Root "
                           "stores; the scripts ran with -ExecutionPolicy AllSigned";
            pass.policy = L"AllSigned";
        } else {
            outcome.kind = Outcome::Failed;
            outcome.message = "cannot add the kit's signer to the machine's TrustedPublisher and "
                              "Root stores (" +
                              Utf8(ErrorText(GetLastError())) + ")";
        }
    }
    outcomes->push_back(outcome);
    return pass;
}

// Constrained Language Mode through __PSLockdownPolicy=4, set for the whole
// machine, so only in Windows Sandbox; the pass runs only when a SYSTEM task's
// PowerShell reports the mode. It proves that the scripts work in the mode;
// it does not prove that App Control or AppLocker would leave a signed script
// in Full Language Mode, which only such a policy shows.
bool ConstrainedPassRuns(const ScenarioSetting& setting, std::vector<Outcome>* outcomes) {
    // Tries the mode once before it is relied on: sets the variable, asks a SYSTEM task's
    // PowerShell for its language mode, and removes the variable again. Only the answer
    // ConstrainedLanguage lets RunToolScenario add the second pass.
    Outcome outcome = ScriptsStep("Constrained Language Mode");
    std::wstring whyNot;
    const std::wstring powerShell = WindowsPowerShell(false, &whyNot);
    bool runs = false;
    // Tested before anything else, so that on such a machine the variable is not set even for the
    // trial.
    if (setting.throwawayMachine) {
        outcome.message = "not on a machine vouched for with /ThrowawayMachine: __PSLockdownPolicy "
                          "would constrain every PowerShell on it";
    } else if (powerShell.empty()) {
        outcome.message = "not available here: " + Utf8(whyNot);
    } else if (!SetLockdownPolicy(true)) {
        outcome.kind = Outcome::Failed;
        outcome.message = "cannot set __PSLockdownPolicy for the machine";
    } else {
        const PowerShellRun run = RunPowerShellAsSystem(
            powerShell, L"-Command $ExecutionContext.SessionState.LanguageMode",
            setting.workFolder);
        // Removed before the answer is judged, so that a failed trial does not leave the machine
        // constrained either.
        SetLockdownPolicy(false);
        const std::string& mode = run.printed;
        runs = run.task.ended && mode == "ConstrainedLanguage";
        outcome.kind = runs ? Outcome::Passed : Outcome::Failed;
        (runs ? outcome.note : outcome.message) =
            "with __PSLockdownPolicy=4 a SYSTEM task's Windows PowerShell runs in \"" + mode +
            "\"" +
            (runs ? "; each state's scripts ran once more in it, and the variable was "
                    "removed after each pass"
                  : "");
    }
    outcomes->push_back(outcome);
    return runs;
}

} // namespace

// The passes are complete before the first Scenario takes a reference to them. The outcomes keep
// the order of the work: the two script settings, then x64, then x86.
std::vector<Outcome> RunToolScenario(const ScenarioSetting& setting) {
    std::vector<Outcome> outcomes;
    std::vector<ScriptPass> passes = {FirstPass(setting, &outcomes)};
    if (ConstrainedPassRuns(setting, &outcomes)) {
        // The second pass keeps the first one's policy: after {AllSigned, false} comes {AllSigned,
        // true}, so only the language mode differs.
        passes.push_back({passes[0].policy, true});
    }
    for (const wchar_t* build : {L"x64", L"x86"}) {
        // Runs to its end before the next build starts, as both use the same registry keys,
        // shortcuts and folders.
        Scenario(setting, build, passes, &outcomes).Run();
    }
    return outcomes;
}

} // namespace pilot

// The pilot kit's program: StartPilot.cmd and RunPilot.cmd are its two faces.
//   TamrelPilot /Start [/WriteOnly <folder>]
//   TamrelPilot /Run [/ThrowawayMachine] [/Filter <GoogleTest filter>] <results folder>
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/ProcessHardening.h"
#include "tests/pilot/PilotFacts.h"
#include "tests/pilot/PilotResults.h"
#include "tests/pilot/PilotSandbox.h"
#include "tests/pilot/PilotScenario.h"
#include "tests/pilot/PilotText.h"

using namespace pilot;

namespace {

constexpr int kRefused = 2;
const wchar_t* const kEndMarker = L"PilotEnded.txt";

struct Options {
    std::wstring mode;
    bool throwawayMachine = false;
    std::wstring writeOnly;
    std::string filter;
    std::wstring results;
    bool valid = true;
};

Options ReadOptions(int argc, wchar_t** argv) {
    Options options;
    options.mode = argc > 1 ? argv[1] : L"";
    for (int i = 2; i < argc; ++i) {
        const std::wstring argument = argv[i];
        if (_wcsicmp(argument.c_str(), L"/ThrowawayMachine") == 0) {
            options.throwawayMachine = true;
        } else if (_wcsicmp(argument.c_str(), L"/WriteOnly") == 0 && i + 1 < argc) {
            options.writeOnly = argv[++i];
        } else if (_wcsicmp(argument.c_str(), L"/Filter") == 0 && i + 1 < argc) {
            options.filter = Utf8(argv[++i]);
        } else if (argument[0] != L'/' && options.results.empty()) {
            options.results = argument;
        } else {
            options.valid = false;
        }
    }
    return options;
}

void Usage() {
    fwprintf(stderr, L"usage:\n"
                     L"  StartPilot.cmd [/WriteOnly <folder>]\n"
                     L"  RunPilot.cmd [/ThrowawayMachine] [/Filter <tests>] <results folder>\n");
}

// What the kit says of itself (written by the release).
struct KitInfo {
    std::string version = "unknown", commit = "unknown";
    bool isSigned = false;
};

KitInfo ReadKitInfo(const std::wstring& kit) {
    KitInfo info;
    std::string text;
    ReadWholeFile(kit + L"kit-info.txt", &text);
    for (const std::string& line : Lines(text)) {
        const size_t equals = line.find('=');
        const std::string key = line.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : line.substr(equals + 1);
        if (key == "Version") {
            info.version = value;
        } else if (key == "Commit") {
            info.commit = value;
        } else if (key == "Signed") {
            info.isSigned = value == "yes";
        }
    }
    return info;
}

std::string Indented(const std::string& text) {
    std::string out;
    for (const char c : text) {
        out += c == '\n' ? std::string("\r\n      ") : std::string(1, c);
    }
    return out;
}

std::string CountsLine(const Counts& counts) {
    return std::to_string(counts.passed) + " passed, " + std::to_string(counts.failed) +
           " failed, " + std::to_string(counts.skipped) + " skipped";
}

struct RunRecord {
    KitInfo kit;
    std::wstring kitFolder;
    std::wstring admittedAs;
    std::wstring started, ended;
    size_t testCount = 0;
    std::vector<Outcome> outcomes;
    std::vector<Fact> facts;
};

std::string Report(const RunRecord& run) {
    const Counts counts = CountOf(run.outcomes);
    const bool passed = counts.failed == 0 && !run.outcomes.empty();
    std::string text = passed ? "PASS\r\n" : "FAIL\r\n";
    text += CountsLine(counts) + " (" + std::to_string(run.testCount) +
            " tests of the test program, " + std::to_string(run.outcomes.size() - run.testCount) +
            " steps of the runner)\r\n";
    text += "TamrelShortCutUpdate " + run.kit.version + ", commit " + run.kit.commit + ", kit " +
            (run.kit.isSigned ? "signed" : "unsigned") + "\r\n";
    for (const wchar_t* exe :
         {L"x64\\TamrelShortCutUpdate.exe", L"x86\\TamrelShortCutUpdate.exe"}) {
        const std::wstring hash = FileSha256(run.kitFolder + exe);
        text += Utf8(exe) + " SHA-256 " + (hash.empty() ? "unreadable" : Utf8(hash)) + "\r\n";
    }
    text += "Ran " + Utf8(run.started) + " to " + Utf8(run.ended) + ", on " + Utf8(run.admittedAs) +
            "\r\n";
    for (const Outcome::Kind kind : {Outcome::Failed, Outcome::Skipped}) {
        const int count = kind == Outcome::Failed ? counts.failed : counts.skipped;
        text += std::string("\r\n") + (kind == Outcome::Failed ? "Failed" : "Skipped") + " (" +
                std::to_string(count) + "):\r\n";
        for (const Outcome& outcome : run.outcomes) {
            if (outcome.kind == kind) {
                text += "  " + outcome.group + "." + outcome.name + ": " +
                        Indented(outcome.message) + "\r\n";
            }
        }
    }
    std::string inPart;
    int inPartCount = 0;
    for (const Outcome& outcome : run.outcomes) {
        if (outcome.kind == Outcome::Passed && !outcome.checkedInPart.empty()) {
            inPart += "  " + outcome.group + "." + outcome.name + ": " +
                      Indented(outcome.checkedInPart) + "\r\n";
            ++inPartCount;
        }
    }
    text += "\r\nPassed, checked in part (" + std::to_string(inPartCount) + "):\r\n" + inPart;
    text += "\r\nFacts of this machine:\r\n";
    for (const Fact& fact : run.facts) {
        text += "  " + fact.name + ": " + fact.value + "\r\n";
    }
    return text;
}

// The runner's own failure to get going: a report that says so.
Outcome RunnerProblem(const std::string& name, const std::wstring& problem) {
    Outcome outcome;
    outcome.group = "Runner";
    outcome.name = name;
    outcome.kind = Outcome::Failed;
    outcome.message = Utf8(problem);
    return outcome;
}

int RunPilot(const Options& options) {
    const std::wstring results = FullPath(options.results);
    if (options.throwawayMachine) {
        MakeFolders(results);
    }
    const SandboxSignals signals = ReadSandboxSignals();
    const TokenState token = ReadToken(results);
    const Admission admission = Admit(signals, token, options.throwawayMachine, IsElevated());
    if (!FolderExists(results) || !admission.admitted) {
        fwprintf(stderr, L"RunPilot refused to run: %ls\n",
                 FolderExists(results) ? admission.reason.c_str()
                                       : (L"there is no folder " + results).c_str());
        return kRefused;
    }
    if (!options.throwawayMachine) {
        ConsumeToken(results);
    }
    for (const wchar_t* old : {L"report.txt", L"tests.xml", kEndMarker}) {
        DeleteFileW((WithSeparator(results) + old).c_str());
    }
    wprintf(L"Admitted: %ls\n", admission.reason.c_str());

    RunRecord run;
    run.started = UtcNow();
    run.admittedAs = admission.reason;
    const std::wstring kit = ThisProgramFolder();
    run.kit = ReadKitInfo(kit);
    // A hive must be a local file, and the sandbox's mapped folders are not.
    wchar_t windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    const std::wstring local = std::wstring(windows).substr(0, 3) + L"TamrelPilot\\";
    run.kitFolder = local + L"kit\\";
    const std::wstring work = local + L"work";
    // Made anew, for administrators alone: the tool runs from there as SYSTEM.
    DeleteTree(local);
    wprintf(L"Copying the kit to %ls\n", run.kitFolder.c_str());
    if (!MakeAdministratorsFolder(local) || !CopyTree(kit, run.kitFolder) || !MakeFolders(work)) {
        run.outcomes.push_back(RunnerProblem("copy", L"could not copy the kit to " + run.kitFolder +
                                                         L": " + ErrorText(GetLastError())));
    } else {
        std::wstring problem;
        run.outcomes = RunTestProgram(run.kitFolder + L"tamrel_tests.exe", work + L"\\tests",
                                      options.filter, &problem);
        run.testCount = run.outcomes.size();
        if (!problem.empty()) {
            run.outcomes.push_back(RunnerProblem("test program", problem));
        }
        CoInitialize(nullptr);
        for (const Outcome& step :
             RunToolScenario({run.kitFolder, work + L"\\scenario", results, run.kit.isSigned})) {
            run.outcomes.push_back(step);
        }
        run.facts = GatherFacts(work);
        for (const Outcome& check :
             CheckSignatures(run.kitFolder, run.kit.isSigned, work, &run.facts)) {
            run.outcomes.push_back(check);
        }
        CoUninitialize();
    }
    run.ended = UtcNow();
    const Counts counts = CountOf(run.outcomes);
    const bool passed = counts.failed == 0 && !run.outcomes.empty();
    const bool written =
        WriteWholeFile(WithSeparator(results) + L"tests.xml", ResultsXml(run.outcomes)) &&
        WriteWholeFile(WithSeparator(results) + L"report.txt", Report(run)) &&
        WriteWholeFile(WithSeparator(results) + kEndMarker,
                       (passed ? "PASS " : "FAIL ") + Utf8(run.ended) + "\r\n");
    wprintf(L"\n%ls: %hs\nReport: %ls\\report.txt%ls\n", passed ? L"PASS" : L"FAIL",
            CountsLine(counts).c_str(), results.c_str(),
            written ? L"" : L" (COULD NOT BE WRITTEN)");
    return passed && written ? 0 : 1;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    // It runs elevated from a folder others may write (Downloads, a share):
    // DLLs only from System32, as the tool itself.
    HardenProcess();
    const Options options = ReadOptions(argc, argv);
    if (!options.valid) {
        Usage();
        return kRefused;
    }
    if (_wcsicmp(options.mode.c_str(), L"/Start") == 0) {
        return StartPilot(ThisProgramFolder(), options.writeOnly);
    }
    if (_wcsicmp(options.mode.c_str(), L"/Run") == 0 && !options.results.empty()) {
        return RunPilot(options);
    }
    Usage();
    return kRefused;
}

// The pilot kit's program: StartPilot.cmd and RunPilot.cmd are its two faces.
//   TamrelPilot /Start [/Signer <thumbprint>] [/WriteOnly <folder>]
//   TamrelPilot /Run [/ThrowawayMachine:<computer name>] [/Signer <thumbprint>]
//                    [/Filter <GoogleTest filter>] <results folder>
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cwctype>
#include <string>
#include <vector>

#include "app/ProcessHardening.h"
#include "base/ComApartment.h"
#include "pilot/PilotFacts.h"
#include "pilot/PilotGuard.h"
#include "pilot/PilotResults.h"
#include "pilot/PilotSandbox.h"
#include "pilot/PilotScenario.h"
#include "pilot/PilotFiles.h"
#include "pilot/PilotText.h"

using namespace pilot;

namespace {

// Exit code of a refused command line or machine, apart from 0 for a pass and 1 for a run that
// failed or could not write its results.
constexpr int kRefused = 2;
// Written last into the output folder, so its presence means that tests.xml and report.txt are
// complete.
const wchar_t* const kEndMarker = L"PilotEnded.txt";

// The command line as ReadOptions took it apart. A switch that was not given leaves its field
// empty.
struct Options {
    std::wstring mode;
    // A name here also lets RunPilot make the results folder itself, and is passed on to the
    // scenario as a flag.
    std::wstring throwawayName;
    std::wstring writeOnly;
    std::wstring signer;
    std::string filter;
    std::wstring results;
    std::wstring fault; // why the command line is refused
};

// Compared without regard to case over its 17 characters; the colon and the name follow it in the
// same argument.
const wchar_t* const kThrowaway = L"/ThrowawayMachine";

// A certificate's SHA-1 thumbprint as Windows shows it: 40 hex digits, spaces
// allowed between them; upper case, without spaces.
bool ReadThumbprint(const std::wstring& text, std::wstring* thumbprint) {
    // On failure the digits read so far stay in here, so the result counts only when true comes
    // back.
    thumbprint->clear();
    for (const wchar_t c : text) {
        if (iswxdigit(c)) {
            thumbprint->push_back(static_cast<wchar_t>(towupper(c)));
        } else if (c != L' ') {
            return false;
        }
    }
    // The spaces are already dropped: "ab 12" gives "AB12", four digits, and is refused.
    return thumbprint->size() == 40;
}

// Stops at the first fault, which wmain prints. The mode is taken as it stands and judged by
// wmain.
Options ReadOptions(int argc, wchar_t** argv) {
    Options options;
    options.mode = argc > 1 ? argv[1] : L"";
    for (int i = 2; i < argc && options.fault.empty(); ++i) {
        const std::wstring argument = argv[i];
        const std::wstring prefix = argument.substr(0, wcslen(kThrowaway));
        if (_wcsicmp(prefix.c_str(), kThrowaway) == 0) {
            // "/ThrowawayMachine:PC1" has its colon at index 17 and its name from index 18. An
            // argument that ends at the colon, or goes on with another character, is a fault.
            if (argument.size() <= prefix.size() + 1 || argument[prefix.size()] != L':') {
                options.fault = L"/ThrowawayMachine needs the machine's computer name: "
                                L"/ThrowawayMachine:<name> (the name is in %COMPUTERNAME%)";
            } else {
                options.throwawayName = argument.substr(prefix.size() + 1);
            }
        } else if (_wcsicmp(argument.c_str(), L"/WriteOnly") == 0 && i + 1 < argc) {
            // The value is taken whatever it looks like, even with a leading slash.
            options.writeOnly = argv[++i];
        } else if (_wcsicmp(argument.c_str(), L"/Signer") == 0 && i + 1 < argc) {
            if (!ReadThumbprint(argv[++i], &options.signer)) {
                options.fault = L"/Signer takes the signing certificate's SHA-1 thumbprint, 40 hex "
                                L"digits";
            }
        } else if (_wcsicmp(argument.c_str(), L"/Filter") == 0 && i + 1 < argc) {
            // A switch that stands last without its value fits none of these branches and ends as
            // an unknown argument, as does a second results folder.
            options.filter = Utf8(argv[++i]);
        } else if (argument[0] != L'/' && options.results.empty()) {
            options.results = argument;
        } else {
            options.fault = L"unknown argument " + argument;
        }
    }
    return options;
}

void Usage(const std::wstring& fault) {
    if (!fault.empty()) {
        fwprintf(stderr, L"%ls\n", fault.c_str());
    }
    fwprintf(stderr, L"usage:\n"
                     L"  StartPilot.cmd [/Signer <thumbprint>] [/WriteOnly <folder>]\n"
                     L"  RunPilot.cmd [/ThrowawayMachine:<computer name>] [/Signer <thumbprint>]\n"
                     L"               [/Filter <tests>] <results folder>\n");
}

// What the kit says of itself (written by the release).
struct KitInfo {
    // These values stand when kit-info.txt or one of its lines is missing, so a kit that does not
    // say it is signed counts as unsigned.
    std::string version = "unknown", commit = "unknown";
    bool isSigned = false;
};

KitInfo ReadKitInfo(const std::wstring& kit) {
    KitInfo info;
    std::string text;
    ReadWholeFile(kit + L"kit-info.txt", &text);
    for (const std::string& line : Lines(text)) {
        // Splits at the first equals sign, so a value may hold more of them. Without one the whole
        // line is the key and the value is empty.
        const size_t equals = line.find('=');
        const std::string key = line.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : line.substr(equals + 1);
        if (key == "Version") {
            info.version = value;
        } else if (key == "Commit") {
            info.commit = value;
        } else if (key == "Signed") {
            // Exactly "yes", in lower case; anything else means unsigned.
            info.isSigned = value == "yes";
        }
    }
    return info;
}

// Keeps the further lines of a message under its own entry in the report, indented by six spaces.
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

// The SHA-256 of both builds in the kit, a line each.
std::string ExecutableLines(const std::wstring& kitFolder) {
    std::string lines;
    for (const wchar_t* exe :
         {L"x64\\TamrelShortCutUpdate.exe", L"x86\\TamrelShortCutUpdate.exe"}) {
        const std::wstring hash = FileSha256(kitFolder + exe);
        lines += Utf8(exe) + " SHA-256 " + (hash.empty() ? "unreadable" : Utf8(hash)) + "\r\n";
    }
    return lines;
}

// Everything one run gathers, filled step by step in RunPilot and then read by Verdict and Report.
struct RunRecord {
    KitInfo kit;
    std::wstring kitFolder;
    std::string executables; // their hashes, taken before the clean-up
    std::wstring admittedAs;
    std::wstring started, ended;
    // Splits outcomes in two: those below this index come from the test program, those from it on
    // are the runner's steps. The tests must therefore stay at the front.
    size_t testCount = 0;
    std::vector<Outcome> outcomes;
    std::vector<Fact> facts;
};

// FAIL, PASS, or, for a kit that is not signed, a pass that names the steps
// the kit skipped for it: an unsigned kit proves nothing of signatures or of
// All Signed, and never reads as a plain PASS.
std::string Verdict(const RunRecord& run) {
    const Counts counts = CountOf(run.outcomes);
    // A run without outcomes has shown nothing, so it fails too.
    if (counts.failed > 0 || run.outcomes.empty()) {
        return "FAIL";
    }
    if (run.kit.isSigned) {
        return "PASS";
    }
    std::string skipped;
    for (size_t i = run.testCount; i < run.outcomes.size(); ++i) {
        const Outcome& step = run.outcomes[i];
        // Found by the wording of the message: a step that skips for this reason must say "the kit
        // is unsigned", or the verdict does not name it.
        if (step.kind == Outcome::Skipped &&
            step.message.find("the kit is unsigned") != std::string::npos) {
            skipped += (skipped.empty() ? "" : ", ") + step.group + "." + step.name;
        }
    }
    return "PASS, BUT THE KIT IS UNSIGNED: it skipped " +
           (skipped.empty() ? std::string("no step") : skipped);
}

// The verdict comes first, then the counts, the kit and the machine, then the outcomes by kind. A
// heading is printed even when its list is empty, with a count of 0.
std::string Report(const RunRecord& run) {
    const Counts counts = CountOf(run.outcomes);
    std::string text = Verdict(run) + "\r\n";
    text += CountsLine(counts) + " (" + std::to_string(run.testCount) +
            " tests of the test program, " + std::to_string(run.outcomes.size() - run.testCount) +
            " steps of the runner)\r\n";
    text += "TamrelShortCutUpdate " + run.kit.version + ", commit " + run.kit.commit + ", kit " +
            (run.kit.isSigned ? "signed" : "unsigned") + "\r\n";
    text += run.executables;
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
    // Gathered before its heading is written, because the heading carries the count.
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
    std::string seen;
    int seenCount = 0;
    for (const Outcome& outcome : run.outcomes) {
        // Independent of the list above: a passed outcome with both a note and a part check
        // appears in both.
        if (outcome.kind == Outcome::Passed && !outcome.note.empty()) {
            seen +=
                "  " + outcome.group + "." + outcome.name + ": " + Indented(outcome.note) + "\r\n";
            ++seenCount;
        }
    }
    text += "\r\nPassed, with what the runner saw (" + std::to_string(seenCount) + "):\r\n" + seen;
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
    // Failed, so that a single problem of the runner turns the verdict to FAIL and the exit code
    // to 1.
    outcome.kind = Outcome::Failed;
    outcome.message = Utf8(problem);
    return outcome;
}

// Gathers what Admit judges and refuses nothing itself. The token is looked for in the results
// folder.
AdmissionFacts ReadAdmissionFacts(const Options& options, const std::wstring& results) {
    AdmissionFacts facts;
    facts.elevated = IsElevated();
    facts.computerName = ComputerName();
    facts.throwawayName = options.throwawayName;
    const Management management = ReadManagement();
    facts.managedBy = management.found;
    facts.managementUnknown = management.unknown;
    facts.signals = ReadSandboxSignals();
    const Token token = ReadToken(results);
    facts.token = token.state;
    std::wstring machineGuid;
    // Without the machine's GUID nothing can be compared, hence Unknown. A missing or invalid
    // token gives Differs, as does a valid one whose hash was made for another host.
    facts.host =
        !ReadMachineGuid(&machineGuid) ? HostCheck::Unknown
        : token.state == TokenState::Valid && HostHash(token.value, machineGuid) == token.hostHash
            ? HostCheck::Matches
            : HostCheck::Differs;
    facts.vendorState = FindVendorState();
    const MarkerState marker = ReadMarker();
    // An absent marker leaves both flags false; an unreadable one must not pass for absent.
    facts.markerPresent = marker == MarkerState::Present;
    facts.markerUnreadable = marker == MarkerState::Unreadable;
    return facts;
}

int Refuse(const std::wstring& reason) {
    fwprintf(stderr, L"RunPilot refused to run: %ls\n", reason.c_str());
    return kRefused;
}

// The results of a run with /Filter go into a folder of their own inside the
// results folder, so that the whole run's report stays.
std::wstring OutputFolder(const Options& options, const std::wstring& results) {
    // The stamp is taken at the time of the call, so RunPilot calls this once and keeps the name.
    return options.filter.empty() ? results : WithSeparator(results) + L"rerun-" + LocalStamp();
}

// Judges the machine, clears what an earlier run left, sets the marker, and only then changes the
// machine. From the marker on there is no early return: a failed step becomes an outcome, so that
// the clean-up and the report still follow.
int RunPilot(const Options& options) {
    const std::wstring results = FullPath(options.results);
    // Everything is read, and judged, before anything is written.
    const AdmissionFacts facts = ReadAdmissionFacts(options, results);
    const Admission admission = Admit(facts);
    if (!admission.admitted) {
        return Refuse(admission.reason);
    }
    // On a machine named as throwaway a missing results folder is made below; elsewhere it must
    // exist already.
    if (facts.throwawayName.empty() && !FolderExists(results)) {
        return Refuse(L"there is no folder " + results);
    }
    // The leftovers go before the new run starts, so that it does not meet the keys and files of
    // the old one. If some stay, the run is refused.
    if (facts.markerPresent) {
        const std::vector<std::wstring> left = CleanUpFromMarker();
        if (!left.empty()) {
            return Refuse(L"the state an earlier run of the pilot left could not all be removed: " +
                          Joined(left));
        }
    }
    const std::wstring output = OutputFolder(options, results);
    if (!MakeFolders(output)) {
        return Refuse(L"cannot make " + output + L" (" + ErrorText(GetLastError()) + L")");
    }
    // With the old files gone, a run that is cut short cannot be taken for a finished one by its
    // predecessor's report.
    for (const wchar_t* old : {L"report.txt", L"tests.xml", kEndMarker}) {
        DeleteFileW((WithSeparator(output) + old).c_str());
    }
    // Must come before the first change below, since CleanUpFromMarker deletes nothing without the
    // marker.
    if (!WriteMarker()) {
        return Refuse(L"cannot write the pilot's marker HKLM\\SOFTWARE\\TamrelPilot (" +
                      ErrorText(GetLastError()) + L")");
    }
    wprintf(L"Admitted: %ls\n", admission.reason.c_str());

    RunRecord run;
    run.started = UtcNow();
    run.admittedAs = admission.reason;
    const std::wstring kit = ThisProgramFolder();
    run.kit = ReadKitInfo(kit);
    // A hive must be a local file, and the sandbox's mapped folders are not.
    const std::wstring local = PilotLocalFolder();
    run.kitFolder = local + L"kit\\";
    const std::wstring work = local + L"work";
    // Made anew, for administrators alone: the tool runs from there as SYSTEM.
    wprintf(L"Copying the kit to %ls\n", run.kitFolder.c_str());
    // Each step needs the one before it, and the first failure ends the chain. The run then skips
    // all tests but still cleans up and reports.
    if (!MakeAdministratorsFolder(local) || !CopyTree(kit, run.kitFolder) || !MakeFolders(work)) {
        run.outcomes.push_back(RunnerProblem("copy", L"could not copy the kit to " + run.kitFolder +
                                                         L": " + ErrorText(GetLastError())));
    } else {
        std::wstring problem;
        run.outcomes = RunTestProgram(run.kitFolder + L"tamrel_tests.exe", work + L"\\tests",
                                      options.filter, &problem);
        // Taken before anything else is appended, since it marks where the runner's own steps
        // begin.
        run.testCount = run.outcomes.size();
        // Set when the program could not list its tests; the remaining checks run all the same.
        if (!problem.empty()) {
            run.outcomes.push_back(RunnerProblem("test program", problem));
        }
        const ComApartment multiThreaded(COINIT_MULTITHREADED);
        // The signatures first, as a fresh machine sees them: in a sandbox the
        // scenario then trusts the kit's signer for All Signed.
        for (const Outcome& check :
             CheckSignatures(run.kitFolder, run.kit.isSigned, options.signer, work, &run.facts)) {
            run.outcomes.push_back(check);
        }
        // Filled by position, so the order must match ScenarioSetting. The last value is true when
        // the machine was named as throwaway.
        const ScenarioSetting setting = {run.kitFolder, work + L"\\scenario", output,
                                         run.kit.isSigned, !facts.throwawayName.empty()};
        for (const Outcome& step : RunToolScenario(setting)) {
            run.outcomes.push_back(step);
        }
        for (const Outcome& check : CheckWindowsDefaults(&run.facts)) {
            run.outcomes.push_back(check);
        }
        for (const Fact& fact : GatherFacts(work)) {
            run.facts.push_back(fact);
        }
    }
    // Hashes the copies that ran, not the source. They lie in the local folder, which the clean-up
    // below removes.
    run.executables = ExecutableLines(run.kitFolder);
    const std::vector<std::wstring> left = CleanUpFromMarker();
    // What stays behind fails the run, even when all tests passed.
    if (!left.empty()) {
        run.outcomes.push_back(RunnerProblem("clean-up", L"could not remove " + Joined(left) +
                                                             L"; the next run removes it"));
    }
    run.ended = UtcNow();
    const Counts counts = CountOf(run.outcomes);
    // The same rule by which Verdict says FAIL. An unsigned kit's pass therefore still exits with
    // 0, and only the verdict's text tells it apart.
    const bool passed = counts.failed == 0 && !run.outcomes.empty();
    const std::string verdict = Verdict(run);
    // The order matters: each file is written only if the one before it was, so the end marker
    // cannot stand beside an incomplete report.
    const bool written =
        WriteWholeFile(WithSeparator(output) + L"tests.xml", ResultsXml(run.outcomes)) &&
        WriteWholeFile(WithSeparator(output) + L"report.txt", Report(run)) &&
        WriteWholeFile(WithSeparator(output) + kEndMarker,
                       verdict + " " + Utf8(run.ended) + "\r\n");
    wprintf(L"\n%hs: %hs\nReport: %ls\\report.txt%ls\n", verdict.c_str(),
            CountsLine(counts).c_str(), output.c_str(), written ? L"" : L" (COULD NOT BE WRITTEN)");
    return passed && written ? 0 : 1;
}

} // namespace

// Answers a faulty command line, an unknown mode and /Run without a results folder with the usage
// text and kRefused; otherwise the exit code is that of the mode.
int wmain(int argc, wchar_t** argv) {
    // It runs elevated from a folder others may write (Downloads, a share):
    // DLLs only from System32, as the tool itself.
    HardenProcess();
    const Options options = ReadOptions(argc, argv);
    if (!options.fault.empty()) {
        Usage(options.fault);
        return kRefused;
    }
    // This mode uses only the /WriteOnly and /Signer options; the others are read but have no
    // effect here.
    if (_wcsicmp(options.mode.c_str(), L"/Start") == 0) {
        return StartPilot(ThisProgramFolder(), options.writeOnly, options.signer);
    }
    if (_wcsicmp(options.mode.c_str(), L"/Run") == 0 && !options.results.empty()) {
        return RunPilot(options);
    }
    Usage(L"");
    return kRefused;
}

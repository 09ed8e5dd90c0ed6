/*
 * Runs a GoogleTest program one test at a time and turns its XML into outcomes, and outcomes back
 * into XML of the same shape. RunTestProgram lists the tests, ParseTestList names them, and
 * RunOneTest starts a process for each, so a crash or hang costs one test and not the rest.
 * ParseTestXml scans the text for the few tags it needs and is no general XML parser. ResultsXml
 * writes the tests together with the outcomes the caller has added.
 */
#include "pilot/PilotResults.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "pilot/PilotFiles.h"
#include "pilot/PilotProcess.h"
#include "pilot/PilotText.h"

namespace pilot {

Counts CountOf(const std::vector<Outcome>& outcomes) {
    Counts counts;
    for (const Outcome& outcome : outcomes) {
        // Each comparison adds 1 or 0.
        counts.passed += outcome.kind == Outcome::Passed;
        counts.failed += outcome.kind == Outcome::Failed;
        counts.skipped += outcome.kind == Outcome::Skipped;
    }
    return counts;
}

namespace {

// The value of name="..." inside one start tag, unescaped.
std::string Attribute(const std::string& tag, const std::string& name) {
    // The leading space keeps "name" from matching inside "classname".
    const std::string key = " " + name + "=\"";
    const size_t start = tag.find(key);
    if (start == std::string::npos) {
        return {};
    }
    const size_t from = start + key.size();
    // A quote inside a value is written as an entity, so the next plain quote ends it. Unescaping
    // must therefore come after the cut.
    return XmlUnescaped(tag.substr(from, tag.find('"', from) - from));
}

// The start tag that begins at from: up to its closing '>', outside quotes.
std::string StartTag(const std::string& xml, size_t from) {
    // A value may hold a plain '>', as in name="a>b", which must not end the tag.
    bool quoted = false;
    for (size_t i = from; i < xml.size(); ++i) {
        if (xml[i] == '"') {
            quoted = !quoted;
        } else if (xml[i] == '>' && !quoted) {
            return xml.substr(from, i - from + 1);
        }
    }
    return xml.substr(from);
}

// GoogleTest starts a skip's message with "file:line" on a line of its own.
std::string WithoutPlace(const std::string& message) {
    const size_t newline = message.find('\n');
    if (newline == std::string::npos) {
        return message;
    }
    const std::string first = message.substr(0, newline);
    const size_t colon = first.find_last_of(':');
    // Tests for digits alone after the last colon; the last, because a Windows path has one after
    // its drive letter. "C:\a.cc:42" is dropped, while a first line such as "Reason: none" is
    // kept.
    const bool isPlace = colon != std::string::npos && colon + 1 < first.size() &&
                         first.find_first_not_of("0123456789", colon + 1) == std::string::npos;
    return isPlace ? message.substr(newline + 1) : message;
}

} // namespace

// An outcome for each testcase element, in the order of the text. One with neither a failure nor a
// skip keeps the kind a new Outcome has.
std::vector<Outcome> ParseTestXml(const std::string& xml) {
    std::vector<Outcome> outcomes;
    for (size_t at = xml.find("<testcase "); at != std::string::npos;
         at = xml.find("<testcase ", at + 1)) {
        const std::string tag = StartTag(xml, at);
        Outcome outcome;
        outcome.group = Attribute(tag, "classname");
        outcome.name = Attribute(tag, "name");
        outcome.seconds = strtod(Attribute(tag, "time").c_str(), nullptr);
        // A self-closing tag has no body. Without this check the search for the end tag would run
        // into the next test and take over its failures.
        const bool empty = tag.size() >= 2 && tag[tag.size() - 2] == '/';
        const size_t end = empty ? at + tag.size() : xml.find("</testcase>", at);
        // With the tag at 100, 40 characters long, and the end tag at 200, the body is the 60
        // characters from 140. Without an end tag it is the rest of the text.
        const std::string body = xml.substr(
            at + tag.size(), end == std::string::npos ? std::string::npos : end - at - tag.size());
        // A test may fail in several places; the messages are joined, a line break between them.
        for (size_t failure = body.find("<failure "); failure != std::string::npos;
             failure = body.find("<failure ", failure + 1)) {
            outcome.kind = Outcome::Failed;
            const std::string message = Attribute(StartTag(body, failure), "message");
            outcome.message += (outcome.message.empty() ? "" : "\n") + message;
        }
        const size_t property = body.find("<property name=\"checked_in_part\"");
        if (property != std::string::npos) {
            outcome.checkedInPart = Attribute(StartTag(body, property), "value");
        }
        // A failure outweighs a skip in the same test. Either sign of a skip is enough, but only
        // the element carries a message.
        if (outcome.kind != Outcome::Failed &&
            (Attribute(tag, "result") == "skipped" || body.find("<skipped") != std::string::npos)) {
            outcome.kind = Outcome::Skipped;
            const size_t skipped = body.find("<skipped");
            if (skipped != std::string::npos) {
                outcome.message = WithoutPlace(Attribute(StartTag(body, skipped), "message"));
            }
        }
        outcomes.push_back(outcome);
    }
    return outcomes;
}

// Groups the outcomes by suite, in the order in which the suites first appear: A.1, B.1, A.2 gives
// A with two tests and B with one. Notes are not written here; they appear only in the report.
std::string ResultsXml(const std::vector<Outcome>& outcomes) {
    // The map sorts by name, so order keeps the sequence. The pointers lead into outcomes, which
    // stays unchanged meanwhile.
    std::map<std::string, std::vector<const Outcome*>> groups;
    std::vector<std::string> order;
    for (const Outcome& outcome : outcomes) {
        if (groups.find(outcome.group) == groups.end()) {
            order.push_back(outcome.group);
        }
        groups[outcome.group].push_back(&outcome);
    }
    const Counts all = CountOf(outcomes);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites tests=\"" +
                      std::to_string(outcomes.size()) + "\" failures=\"" +
                      std::to_string(all.failed) + "\" skipped=\"" + std::to_string(all.skipped) +
                      "\" disabled=\"0\" errors=\"0\" name=\"TamrelShortCutUpdate pilot\">\n";
    for (const std::string& group : order) {
        std::vector<Outcome> members;
        for (const Outcome* outcome : groups[group]) {
            members.push_back(*outcome);
        }
        const Counts counts = CountOf(members);
        xml += "  <testsuite name=\"" + XmlEscaped(group) + "\" tests=\"" +
               std::to_string(members.size()) + "\" failures=\"" + std::to_string(counts.failed) +
               "\" skipped=\"" + std::to_string(counts.skipped) +
               "\" disabled=\"0\" errors=\"0\">\n";
        for (const Outcome& outcome : members) {
            char time[32];
            snprintf(time, sizeof time, "%.3f", outcome.seconds);
            // A failed test is "completed" too, as in GoogleTest's own files; the failure element
            // below tells the difference.
            xml += "    <testcase name=\"" + XmlEscaped(outcome.name) + "\" classname=\"" +
                   XmlEscaped(group) + "\" status=\"run\" result=\"" +
                   (outcome.kind == Outcome::Skipped ? "skipped" : "completed") + "\" time=\"" +
                   time + "\"";
            // A plain pass has nothing to hold and closes itself, which ParseTestXml reads as an
            // empty body.
            if (outcome.kind == Outcome::Passed && outcome.checkedInPart.empty()) {
                xml += " />\n";
                continue;
            }
            xml += ">\n";
            if (!outcome.checkedInPart.empty()) {
                xml += "      <properties>\n        <property name=\"checked_in_part\" value=\"" +
                       XmlEscaped(outcome.checkedInPart) + "\" />\n      </properties>\n";
            }
            if (outcome.kind != Outcome::Passed) {
                xml += "      <" +
                       std::string(outcome.kind == Outcome::Failed ? "failure" : "skipped") +
                       " message=\"" + XmlEscaped(outcome.message) + "\" />\n";
            }
            xml += "    </testcase>\n";
        }
        xml += "  </testsuite>\n";
    }
    return xml + "</testsuites>\n";
}

// Turns the indented listing into full names: "Suite." followed by "  Name" gives "Suite.Name".
std::vector<std::string> ParseTestList(const std::string& listing) {
    std::vector<std::string> tests;
    std::string suite;
    for (std::string line : Lines(listing)) {
        // "Suite.  # TypeParam = ..." and "  Name  # GetParam() = ...": the
        // comment is not part of the name.
        const size_t comment = line.find("  #");
        if (comment != std::string::npos) {
            line.resize(comment);
        }
        // Also keeps line[0] and line.back() below from reading an empty string.
        if (line.empty()) {
            continue;
        }
        if (line[0] != ' ') {
            // An unindented line without a final dot is other output of the program; it clears the
            // suite, so that indented lines after it are not taken for tests.
            suite = line.back() == '.' ? line : std::string();
        } else if (!suite.empty()) {
            const size_t name = line.find_first_not_of(' ');
            tests.push_back(suite + line.substr(name, line.find(' ', name) - name));
        }
    }
    return tests;
}

namespace {

// The last count characters, marked when something was cut: "abcdef" with 4 gives "...cdef".
std::string Tail(const std::string& text, size_t count) {
    return text.size() <= count ? text : "..." + text.substr(text.size() - count);
}

// Runs one test in a process of its own and judges it by its XML, its exit code and the timeout
// together.
Outcome RunOneTest(const std::wstring& testProgram, const std::string& test,
                   const std::wstring& workFolder, size_t number, DWORD timeoutMs) {
    // Files are named by number, because names of parameterised tests hold slashes.
    const std::wstring stem = WithSeparator(workFolder) + std::to_wstring(number);
    const std::wstring xmlFile = stem + L".xml";
    const std::wstring outputFile = stem + L".txt";
    // If the program dies before it writes, an old file must not count as its result.
    DeleteFileW(xmlFile.c_str());
    const DWORD start = GetTickCount();
    const ProcessRun run = RunProgram(Quoted(testProgram) + L" --gtest_filter=" + Wide(test) +
                                          L" --gtest_output=xml:" + Quoted(xmlFile),
                                      ParentFolder(testProgram), outputFile, timeoutMs);
    std::string xml;
    ReadWholeFile(xmlFile, &xml);
    std::vector<Outcome> parsed = ParseTestXml(xml);
    Outcome outcome;
    const size_t dot = test.find('.');
    outcome.group = test.substr(0, dot);
    outcome.name = test.substr(dot + 1);
    // Wall time with the start of the process. The unsigned difference stays right when the tick
    // count wraps.
    outcome.seconds = (GetTickCount() - start) / 1000.0;
    // The filter names a single test, so any other number of results means that the test left none
    // it can be judged by.
    if (parsed.size() == 1) {
        outcome.kind = parsed[0].kind;
        outcome.message = parsed[0].message;
        outcome.checkedInPart = parsed[0].checkedInPart;
    } else {
        outcome.kind = Outcome::Failed;
        outcome.message = "no result of its own in " + Utf8(xmlFile);
    }
    // What the XML says counts only for a process that ended well.
    if (!run.started) {
        outcome.kind = Outcome::Failed;
        outcome.message = "the test program did not start: " + Utf8(ErrorText(run.startError));
    } else if (run.timedOut) {
        // Overrides even a pass in the XML, since the process had to be ended.
        outcome.kind = Outcome::Failed;
        outcome.message = "ended after " + std::to_string(timeoutMs / 1000) +
                          " s without a result; its output ends:\n" + Tail(run.output, 1500);
    } else if (run.exitCode != 0 && outcome.kind != Outcome::Failed) {
        outcome.kind = Outcome::Failed;
        outcome.message = "exit code " + Utf8(HexDword(run.exitCode)) + "; its output ends:\n" +
                          Tail(run.output, 1500);
    } else if (outcome.kind == Outcome::Failed && parsed.size() != 1) {
        outcome.message += "; exit code " + Utf8(HexDword(run.exitCode)) + "; its output ends:\n" +
                           Tail(run.output, 1500);
    }
    return outcome;
}

} // namespace

// Sets problem only when no tests could be listed; otherwise it is left alone, so the caller
// passes an empty string and checks it afterwards.
std::vector<Outcome> RunTestProgram(const std::wstring& testProgram, const std::wstring& workFolder,
                                    const std::string& filter, std::wstring* problem,
                                    DWORD testTimeoutMs) {
    MakeFolders(workFolder);
    std::wstring listCommand = Quoted(testProgram) + L" --gtest_list_tests";
    // The filter shapes only the list; each test is then started by its full name.
    if (!filter.empty()) {
        listCommand += L" --gtest_filter=" + Wide(filter);
    }
    // Listing has the fixed limit kTestTimeoutMs; testTimeoutMs holds for the single tests.
    const ProcessRun listing = RunProgram(listCommand, ParentFolder(testProgram),
                                          WithSeparator(workFolder) + L"list.txt", kTestTimeoutMs);
    const std::vector<std::string> tests = ParseTestList(listing.output);
    // An empty list is a problem too, so a filter that matches nothing does not look like a run
    // without failures.
    if (!listing.started || listing.exitCode != 0 || tests.empty()) {
        *problem = L"the test program listed no tests (" +
                   (listing.started ? L"exit code " + HexDword(listing.exitCode)
                                    : ErrorText(listing.startError)) +
                   L")";
        return {};
    }
    std::vector<Outcome> outcomes;
    for (size_t i = 0; i < tests.size(); ++i) {
        const Outcome outcome = RunOneTest(testProgram, tests[i], workFolder, i + 1, testTimeoutMs);
        // Indexed by Outcome::Kind, so the words must stand in the order of that enum.
        static const char* const kWords[] = {"ok", "FAILED", "skipped"};
        wprintf(L"[%zu/%zu] %hs %hs (%.1f s)\n", i + 1, tests.size(), tests[i].c_str(),
                kWords[outcome.kind], outcome.seconds);
        // Shows each result at once, even when the output goes to a pipe or a file and is
        // buffered.
        fflush(stdout);
        outcomes.push_back(outcome);
    }
    return outcomes;
}

} // namespace pilot

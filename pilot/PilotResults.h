#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace pilot {

// One outcome of the pilot: a test of the test program, or a step of the
// runner's own (the tool as SYSTEM, a script, a signature).
struct Outcome {
    enum Kind { Passed, Failed, Skipped };
    std::string group; // the test suite, or the runner's step group
    std::string name;
    Kind kind = Passed;
    std::string message; // why it failed, or why it was skipped
    // What a test that passed could not check here, as its "checked_in_part"
    // property says.
    std::string checkedInPart;
    // What a step of the runner that passed saw, for the report.
    std::string note;
    double seconds = 0;
};

struct Counts {
    int passed = 0, failed = 0, skipped = 0;
};
Counts CountOf(const std::vector<Outcome>& outcomes);

// The outcomes of the test cases in one file GoogleTest wrote with
// --gtest_output=xml. Skipped tests carry GoogleTest's message without the
// file and line it starts with.
std::vector<Outcome> ParseTestXml(const std::string& xml);

// All outcomes as one JUnit-style document in GoogleTest's shape, one
// <testsuite> per group, so that the tools that read GoogleTest's XML read it.
std::string ResultsXml(const std::vector<Outcome>& outcomes);

// The test program's tests, Suite.Name, as --gtest_list_tests gives them.
std::vector<std::string> ParseTestList(const std::string& listing);

// Runs every listed test of the test program in a process of its own, as
// CTest does, each with its own XML file below workFolder; progress goes to
// the console. filter, when not empty, is a GoogleTest filter over the list.
// A test still running after testTimeoutMs is ended and counts as failed.
constexpr DWORD kTestTimeoutMs = 180 * 1000;
std::vector<Outcome> RunTestProgram(const std::wstring& testProgram, const std::wstring& workFolder,
                                    const std::string& filter, std::wstring* problem,
                                    DWORD testTimeoutMs = kTestTimeoutMs);

} // namespace pilot

/*
 * Runs ReadOptions over a table of whole command lines and compares the two flags it returns with
 * those of the row. Each row becomes a test named after its first field, so a failure names the
 * command line that was misread. The rows vary slash and dash, letter case, quotes and order, and
 * add near misses that must set neither flag.
 */
#include <gtest/gtest.h>

#include "app/CommandLine.h"

namespace {

struct CommandLineCase {
    const char* name;
    const wchar_t* commandLine;
    bool allUsers;
    bool undo;
};

class CommandLineOptions : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineOptions, AreFoundInAnyCaseAndPlaceAndNothingElseCounts) {
    const Options options = ReadOptions(GetParam().commandLine);
    EXPECT_EQ(GetParam().allUsers, options.allUsers);
    EXPECT_EQ(GetParam().undo, options.undo);
}

// GoogleTest builds test names from the first field, so it must be unique and hold nothing but
// letters, digits and underscores. The program's own path is not a switch: the last two rows
// expect false although that path contains or equals one.
const CommandLineCase kCommandLines[] = {
    {"AllUsers", L"tool.exe /AllUsers", true, false},
    {"AllUsersWithADash", L"tool.exe -AllUsers", true, false},
    {"AllUsersInCapitals", L"tool.exe /ALLUSERS", true, false},
    {"AllUsersAfterOtherSwitches", L"tool.exe /S /quiet -allusers", true, false},
    {"AllUsersQuotedAfterAQuotedProgram", L"\"C:\\Program Files\\tool.exe\" \"/AllUsers\" /S", true,
     false},
    {"Undo", L"tool.exe /Undo", false, true},
    {"UndoWithADash", L"tool.exe -undo", false, true},
    {"UndoInCapitalsBetweenOtherSwitches", L"tool.exe /S /UNDO /quiet", false, true},
    {"UndoAndAllUsers", L"tool.exe /Undo /AllUsers", true, true},
    {"AllUsersAndUndoQuoted", L"tool.exe -allusers \"-Undo\"", true, true},
    {"NoSwitch", L"tool.exe", false, false},
    {"OnlyOtherSwitches", L"tool.exe /S /quiet", false, false},
    {"NamesWithoutASlashOrDash", L"tool.exe AllUsers Undo", false, false},
    {"LongerWords", L"tool.exe /AllUsersX /Undone", false, false},
    {"WordsSplitBySpaces", L"tool.exe /All Users /Un do", false, false},
    {"Uninstall", L"tool.exe /uninstall", false, false},
    {"SwitchesInTheProgramsPath", L"\"C:\\-AllUsers\\-Undo\\tool.exe\"", false, false},
    {"ProgramNamedLikeASwitch", L"/Undo", false, false},
};

INSTANTIATE_TEST_SUITE_P(, CommandLineOptions, testing::ValuesIn(kCommandLines),
                         [](const testing::TestParamInfo<CommandLineCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace

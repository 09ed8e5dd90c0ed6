#include <gtest/gtest.h>

#include "app/CommandLine.h"

namespace {

struct CommandLineCase {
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

INSTANTIATE_TEST_SUITE_P(
    , CommandLineOptions,
    testing::Values(CommandLineCase{L"tool.exe /AllUsers", true, false},
                    CommandLineCase{L"tool.exe -AllUsers", true, false},
                    CommandLineCase{L"tool.exe /ALLUSERS", true, false},
                    CommandLineCase{L"tool.exe /S /quiet -allusers", true, false},
                    CommandLineCase{L"\"C:\\Program Files\\tool.exe\" \"/AllUsers\" /S", true,
                                    false},
                    CommandLineCase{L"tool.exe /Undo", false, true},
                    CommandLineCase{L"tool.exe -undo", false, true},
                    CommandLineCase{L"tool.exe /S /UNDO /quiet", false, true},
                    CommandLineCase{L"tool.exe /Undo /AllUsers", true, true},
                    CommandLineCase{L"tool.exe -allusers \"-Undo\"", true, true},
                    CommandLineCase{L"tool.exe", false, false},
                    CommandLineCase{L"tool.exe /S /quiet", false, false},
                    CommandLineCase{L"tool.exe AllUsers Undo", false, false},
                    CommandLineCase{L"tool.exe /AllUsersX /Undone", false, false},
                    CommandLineCase{L"tool.exe /All Users /Un do", false, false},
                    CommandLineCase{L"tool.exe /uninstall", false, false},
                    CommandLineCase{L"\"C:\\-AllUsers\\-Undo\\tool.exe\"", false, false},
                    CommandLineCase{L"/Undo", false, false}), // the program's own name
    [](const testing::TestParamInfo<CommandLineCase>& info) {
        return "Case" + std::to_string(info.index);
    });

} // namespace

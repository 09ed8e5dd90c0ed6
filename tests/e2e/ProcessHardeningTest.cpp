#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/ToolRun.h"

namespace {

struct DllSearchCase {
    const char* name;
    const wchar_t* arguments;
    DWORD exitCode; // 0: the DLL was loaded; otherwise LoadLibraryW's error
};

class DllSearch : public testing::TestWithParam<DllSearchCase> {};

// tamrel_planted.dll lies beside the probe, as a DLL planted in the folder of
// a program started from Downloads or a share would. Without the hardening the
// probe loads it, which shows that the folder is searched at all.
TEST_P(DllSearch, DllBesideTheProgramIsLoadedOnlyWithoutTheHardening) {
    const std::wstring probe = TestProgramFolder() + L"dll_search_probe.exe";
    EXPECT_EQ(GetParam().exitCode, RunProgram(probe, GetParam().arguments));
}

INSTANTIATE_TEST_SUITE_P(
    , DllSearch,
    testing::Values(DllSearchCase{"PlantedDllIsFoundWithoutHardening", L"tamrel_planted.dll", 0},
                    DllSearchCase{"PlantedDllIsNotFoundAfterHardening",
                                  L"--harden tamrel_planted.dll", ERROR_MOD_NOT_FOUND},
                    DllSearchCase{"System32DllIsStillFoundAfterHardening", L"--harden version.dll",
                                  0}),
    [](const testing::TestParamInfo<DllSearchCase>& info) { return std::string(info.param.name); });

} // namespace

#include "profiles/UserProfiles.h"

#include <gtest/gtest.h>

namespace {

struct SidCase {
    const char* name;
    const wchar_t* text;
    bool isSid;
};

class SidNames : public testing::TestWithParam<SidCase> {};

// Only a profile list entry named by a SID is a user's profile: not a hive's
// own subkeys, nor the .bak entry Windows leaves for a profile it could not load.
TEST_P(SidNames, OnlySidsCountAsProfiles) {
    EXPECT_EQ(GetParam().isSid, IsSidText(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(
    UsersAndProfileList, SidNames,
    testing::Values(
        SidCase{"LocalSystem", L"S-1-5-18", true},
        SidCase{"ShortDomainUser", L"S-1-5-21-0-0-0-1000", true},
        SidCase{"DomainUser", L"S-1-5-21-3623811015-3361044348-30300820-1013", true},
        SidCase{"ClassesHive", L"S-1-5-21-3623811015-3361044348-30300820-1013_Classes", false},
        SidCase{"ProfileWindowsCouldNotLoad", L"S-1-5-21-3623811015-3361044348-30300820-1013.bak",
                false},
        SidCase{"DefaultUser", L".DEFAULT", false}, SidCase{"AuthorityOnly", L"S-1-5", false},
        SidCase{"TrailingDash", L"S-1-5-", false}, SidCase{"EmptyPart", L"S-1--5-18", false},
        SidCase{"RevisionTwo", L"S-2-5-18", false},
        SidCase{"OtherName", L"TamrelShortCutUpdate-42", false}, SidCase{"Empty", L"", false}),
    [](const testing::TestParamInfo<SidCase>& info) { return std::string(info.param.name); });

} // namespace

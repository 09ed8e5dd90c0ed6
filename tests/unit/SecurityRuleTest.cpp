#include "base/SecurityRule.h"

#include <gtest/gtest.h>

#include "pilot/DefaultSecurity.h"
#include "tests/support/SecurityDescriptors.h"

namespace {

// One key's owner and access list, and what the rule for keys makes of it.
struct KeySecurity {
    const char* name;
    std::wstring sddl;
    std::wstring fault; // empty: the key is trusted
};

const std::wstring kWritableByUsers = L"Writable By S-1-5-32-545";
// Windows' own entries, with one more for Users.
std::wstring WithUsers(const std::wstring& rights) {
    return L"O:BAD:(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)(A;CI;" + rights + L";;;BU)";
}

const KeySecurity kKeySecurities[] = {
    {"SoftwareAsWindowsShipsIt", std::wstring(kSoftwareKeyOwner) + kSoftwareKeyAccessList, L""},
    {"UsersMayRead", WithUsers(L"KR"), L""},
    // KEY_NOTIFY's bit is a file's FILE_WRITE_EA: read access for a key.
    {"UsersMayBeNotified", WithUsers(L"0x10"), L""},
    {"UsersMaySetAValue", WithUsers(L"0x2"), kWritableByUsers},
    {"UsersMayCreateASubkey", WithUsers(L"0x4"), kWritableByUsers},
    {"UsersMayCreateALink", WithUsers(L"0x20"), kWritableByUsers},
    {"UsersMayDelete", WithUsers(L"SD"), kWritableByUsers},
    {"UsersMayWriteTheList", WithUsers(L"WD"), kWritableByUsers},
    {"UsersMayTakeOwnership", WithUsers(L"WO"), kWritableByUsers},
    {"UsersMayGenericWrite", WithUsers(L"GW"), kWritableByUsers},
    {"UsersMayGenericAll", WithUsers(L"GA"), kWritableByUsers},
    {"EveryoneFullControl", L"O:BAD:(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KA;;;WD)",
     L"Writable By S-1-1-0"},
    {"OwnedByTrustedInstaller",
     L"O:S-1-5-80-956008885-3425870976-2349990398-2640470014-2634327442"
     L"D:(A;CI;KA;;;S-1-5-80-956008885-3425870976-2349990398-2640470014-2634327442)"
     L"(A;CI;KR;;;BU)",
     L""},
    {"OwnedByAUser", L"O:S-1-5-21-1-2-3-1001D:(A;CI;KA;;;SY)", L"Owned By S-1-5-21-1-2-3-1001"},
    {"NoAccessList", L"", L"Writable By Everyone, No Access List"},
};

// A descriptor owned by SYSTEM with no access list at all, which SDDL cannot
// say alike on every platform (Wine reads NO_ACCESS_CONTROL as an empty list).
UniqueLocalMemory WithoutAccessList() {
    UniqueLocalMemory system = FromSddl(L"O:SYD:");
    SECURITY_DESCRIPTOR absolute;
    InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION);
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    GetSecurityDescriptorOwner(system.get(), &owner, &defaulted);
    SetSecurityDescriptorOwner(&absolute, owner, FALSE);
    SetSecurityDescriptorDacl(&absolute, TRUE, nullptr, FALSE);
    DWORD length = 0;
    MakeSelfRelativeSD(&absolute, nullptr, &length);
    UniqueLocalMemory selfRelative(LocalAlloc(LPTR, length));
    EXPECT_TRUE(MakeSelfRelativeSD(&absolute, selfRelative.get(), &length));
    return selfRelative;
}

class KeyRule : public testing::TestWithParam<KeySecurity> {};

TEST_P(KeyRule, TrustsOnlyKeysThatNoOtherAccountCanChange) {
    const UniqueLocalMemory descriptor =
        GetParam().sddl.empty() ? WithoutAccessList() : FromSddl(GetParam().sddl);
    std::string running = RunningAccountSid();
    EXPECT_EQ(GetParam().fault, KeySecurityFault(descriptor.get(), &running[0]));
}

INSTANTIATE_TEST_SUITE_P(, KeyRule, testing::ValuesIn(kKeySecurities),
                         [](const testing::TestParamInfo<KeySecurity>& info) {
                             return info.param.name;
                         });

} // namespace

#include "tests/support/SecurityDescriptors.h"

#include <gtest/gtest.h>
#include <sddl.h>

UniqueLocalMemory FromSddl(const std::wstring& sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                     &descriptor, nullptr))
        << testing::PrintToString(sddl);
    return UniqueLocalMemory(descriptor);
}

/*
 * Checks that an EnabledPrivileges object switches privileges on in this process's token while it
 * lives, then restores the state it found, and that an unknown name changes nothing.
 * IsPrivilegeEnabled reads the token anew at each call. The token must hold the restore privilege,
 * switched off, at the start.
 */
#include "profiles/EnabledPrivileges.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/UniqueHandle.h"

namespace {

bool IsPrivilegeEnabled(const wchar_t* name) {
    LUID luid;
    UniqueHandle token;
    if (!LookupPrivilegeValueW(nullptr, name, &luid) ||
        !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) {
        ADD_FAILURE() << "cannot read the token";
        return false;
    }
    DWORD size = 0;
    // Called without a buffer to learn the size; the second call fills it.
    GetTokenInformation(token.get(), TokenPrivileges, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    GetTokenInformation(token.get(), TokenPrivileges, buffer.data(), size, &size);
    const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
        const LUID_AND_ATTRIBUTES& entry = privileges->Privileges[i];
        if (entry.Luid.LowPart == luid.LowPart && entry.Luid.HighPart == luid.HighPart) {
            return (entry.Attributes & SE_PRIVILEGE_ENABLED) != 0;
        }
    }
    // A privilege that the token does not hold counts as off.
    return false;
}

TEST(EnabledPrivileges, AreOnForTheHoldersLifetimeAndThenAsBefore) {
    ASSERT_FALSE(IsPrivilegeEnabled(SE_RESTORE_NAME)) << "an administrator's token holds it off";
    // Keeps the backup privilege on around the inner holder, whose end must switch off the restore
    // privilege alone.
    const EnabledPrivileges alreadyOn({SE_BACKUP_NAME});
    ASSERT_TRUE(IsPrivilegeEnabled(SE_BACKUP_NAME));
    {
        const EnabledPrivileges both({SE_BACKUP_NAME, SE_RESTORE_NAME});
        EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), both.error());
        EXPECT_TRUE(IsPrivilegeEnabled(SE_BACKUP_NAME));
        EXPECT_TRUE(IsPrivilegeEnabled(SE_RESTORE_NAME));
    }
    EXPECT_FALSE(IsPrivilegeEnabled(SE_RESTORE_NAME));
    EXPECT_TRUE(IsPrivilegeEnabled(SE_BACKUP_NAME)) << "it was on before, so it stays on";
}

TEST(EnabledPrivileges, UnknownPrivilegeIsAnErrorAndChangesNothing) {
    // The known name stands first, so a partial success would show.
    const EnabledPrivileges unknown({SE_RESTORE_NAME, L"SeNoSuchPrivilege"});
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_SUCH_PRIVILEGE), unknown.error());
    EXPECT_FALSE(IsPrivilegeEnabled(SE_RESTORE_NAME));
}

} // namespace

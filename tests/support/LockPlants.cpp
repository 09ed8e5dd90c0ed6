#include "tests/support/LockPlants.h"

#include <gtest/gtest.h>

#include "app/RunLock.h"
#include "profiles/EnabledPrivileges.h"
#include "tests/support/SecurityDescriptors.h"

namespace {

// A standard user's SID, of no account of this machine.
const wchar_t* const kStandardUser = L"S-1-5-21-1-2-3-1001";

struct AbandonedLockStart {
    const wchar_t* name;
    UniqueHandle mutex;
};

DWORD WINAPI TakeLockAndEnd(void* parameter) {
    auto* start = static_cast<AbandonedLockStart*>(parameter);
    start->mutex = EarlierVersionsLock(start->name);
    return WaitForSingleObject(start->mutex.get(), 0);
}

} // namespace

UniqueHandle SquatLock(const wchar_t* name) {
    const EnabledPrivileges restore({SE_RESTORE_NAME});
    const UniqueLocalMemory descriptor =
        FromSddl(std::wstring(L"O:") + kStandardUser + L"D:P(A;;GA;;;WD)");
    SECURITY_ATTRIBUTES security = {sizeof security, descriptor.get(), FALSE};
    UniqueHandle mutex(CreateMutexW(&security, FALSE, name));
    EXPECT_TRUE(mutex.valid()) << GetLastError();
    return mutex;
}

UniqueHandle EarlierVersionsLock(const wchar_t* name) {
    const UniqueLocalMemory descriptor = FromSddl(kEarlierRunLockSecurity);
    SECURITY_ATTRIBUTES security = {sizeof security, descriptor.get(), FALSE};
    return UniqueHandle(CreateMutexExW(&security, name, 0, SYNCHRONIZE));
}

UniqueHandle AbandonedLock(const wchar_t* name) {
    AbandonedLockStart start = {name, UniqueHandle()};
    const UniqueHandle thread(CreateThread(nullptr, 0, TakeLockAndEnd, &start, 0, nullptr));
    EXPECT_TRUE(thread.valid());
    WaitForSingleObject(thread.get(), INFINITE);
    DWORD taken = WAIT_FAILED;
    GetExitCodeThread(thread.get(), &taken);
    EXPECT_EQ(WAIT_OBJECT_0, taken);
    return std::move(start.mutex);
}

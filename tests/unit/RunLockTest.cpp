#include "app/RunLock.h"

#include <aclapi.h>

#include <memory>
#include <thread>

#include "base/SecurityRule.h"
#include "tests/support/LockPlants.h"
#include "tests/support/ScratchMachine.h"
#include "tests/support/SecurityDescriptors.h"

namespace {

// A name of the member tests' own for 2.0.0's lock, so that they never meet a real run.
const wchar_t* const kTestLockName = L"Global\\TamrelShortCutUpdate.LockTest";

// The lock's calls with a folder of the test's own and its own name for
// 2.0.0's lock, and the folder's and the file's security as Windows could
// answer them where Wine cannot.
class LockInAFolder : public ScratchMachine {
  protected:
    void SetUp() override {
        ScratchMachine::SetUp();
        folder_ = WorkFolder().substr(0, WorkFolder().size() - 1);
        file_ = folder_ + L"\\" + kRunLockFileName;
        calls_ = WindowsRunLockCalls();
        const std::wstring folder = folder_;
        calls_.folder = [folder] { return folder; };
        calls_.createMutex = [](const wchar_t*, SECURITY_ATTRIBUTES* security, DWORD access) {
            return CreateMutexExW(security, kTestLockName, 0, access);
        };
    }

    // The security answer for one path: an SDDL string.
    void AnswerSecurity(const std::wstring& path, const std::wstring& sddl) {
        calls_.trust.security = [path, sddl](HANDLE file, const std::wstring& asked,
                                             UniqueLocalMemory* descriptor) {
            if (asked != path) {
                return WindowsFileTrustCalls().security(file, asked, descriptor);
            }
            *descriptor = FromSddl(sddl);
            return static_cast<DWORD>(ERROR_SUCCESS);
        };
    }

    RunLock::State StateSeenByAnotherThread(DWORD waitMs) {
        RunLock::State state = RunLock::State::NotTaken;
        std::thread([&] { state = RunLock(calls_, waitMs).state(); }).join();
        return state;
    }

    std::wstring folder_;
    std::wstring file_;
    RunLockCalls calls_;
};

TEST_F(LockInAFolder, IsHeldByOneCopyAndTheNextGetsItOnceItGoes) {
    {
        const RunLock first(calls_, 0);
        ASSERT_EQ(RunLock::State::Held, first.state());
        const ULONGLONG start = GetTickCount64();
        EXPECT_EQ(RunLock::State::Busy, StateSeenByAnotherThread(600));
        EXPECT_GE(GetTickCount64() - start, 550u) << "it did not wait";
    }
    EXPECT_EQ(RunLock::State::Held, StateSeenByAnotherThread(0));
    EXPECT_TRUE(FileExists(file_)) << "the file stays for the next run";
}

// What a standard user can make under 2.0.0's name, or what shuts SYSTEM out,
// stops no run; 2.0.0's own lock, or one a copy that died left, is waited
// for or taken.
TEST_F(LockInAFolder, EarlierVersionsLockIsHeldToo) {
    UniqueHandle squatted = SquatLock(kTestLockName);
    const ULONGLONG start = GetTickCount64();
    {
        const RunLock lock(calls_, 5000);
        EXPECT_EQ(RunLock::State::Held, lock.state());
    }
    EXPECT_LT(GetTickCount64() - start, 2000u) << "it waited for a mutex that is no copy's";
    squatted.reset();

    UniqueHandle abandoned = AbandonedLock(kTestLockName);
    EXPECT_EQ(RunLock::State::Held, StateSeenByAnotherThread(0));
    abandoned.reset();

    const UniqueHandle earlier = EarlierVersionsLock(kTestLockName);
    ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(earlier.get(), 0));
    EXPECT_EQ(RunLock::State::Busy, StateSeenByAnotherThread(300));
    ReleaseMutex(earlier.get());
}

// Where 2.0.0's lock is not there, this release makes it as 2.0.0 did, so that
// a copy of 2.0.0 started meanwhile waits: owned by Administrators, open only
// to SYSTEM and Administrators.
TEST_F(LockInAFolder, EarlierVersionsLockIsMadeAs2_0_0MadeIt) {
    const RunLock lock(calls_, 0);
    ASSERT_EQ(RunLock::State::Held, lock.state());
    const UniqueHandle mutex(OpenMutexW(READ_CONTROL, FALSE, kTestLockName));
    ASSERT_TRUE(mutex.valid());
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, GetSecurityInfo(mutex.get(), SE_KERNEL_OBJECT,
                                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                             &owner, nullptr, &dacl, nullptr, &descriptor));
    const UniqueLocalMemory ownedDescriptor(descriptor);
    EXPECT_EQ(L"S-1-5-32-544", SidText(owner));
    std::vector<std::wstring> allowed;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
        EXPECT_EQ(ACCESS_ALLOWED_ACE_TYPE, ace->Header.AceType);
        allowed.push_back(SidText(&ace->SidStart));
    }
    EXPECT_EQ((std::vector<std::wstring>{L"S-1-5-18", L"S-1-5-32-544"}), allowed);
}

// What Windows can answer for the Windows folder and the lock file, through
// the calls that ask: a lock that a standard user could reach is never used,
// and never waited for.
struct UnusableLock {
    const char* name;
    bool ofTheFile; // else of the folder
    const wchar_t* sddl;
    RunLock::State state;
    std::wstring said; // the reason, or the owner
};

class LockNotUsed : public LockInAFolder, public testing::WithParamInterface<UnusableLock> {};

TEST_P(LockNotUsed, WhereAStandardUserCouldReachIt) {
    if (GetParam().ofTheFile) {
        WriteFileBytes(file_, "");
    }
    AnswerSecurity(GetParam().ofTheFile ? file_ : folder_, GetParam().sddl);
    const ULONGLONG start = GetTickCount64();

    const RunLock lock(calls_, 5000);

    EXPECT_LT(GetTickCount64() - start, 2000u) << "it waited";
    EXPECT_EQ(GetParam().state, lock.state());
    if (GetParam().state == RunLock::State::Foreign) {
        EXPECT_EQ(GetParam().said, lock.owner());
    } else {
        EXPECT_EQ(GetParam().ofTheFile ? file_ : folder_, lock.path());
        EXPECT_EQ(GetParam().said, lock.reason());
    }
    EXPECT_EQ(nullptr, OpenMutexW(SYNCHRONIZE, FALSE, kTestLockName)) << "2.0.0's lock was taken";
}

INSTANTIATE_TEST_SUITE_P(
    , LockNotUsed,
    testing::Values(UnusableLock{"FolderUsersMayWrite", false,
                                 L"O:SYD:(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1301bf;;;BU)",
                                 RunLock::State::NotSafe, L"Writable By S-1-5-32-545"},
                    UnusableLock{"FolderUsersMayGiveAReparsePoint", false,
                                 L"O:SYD:(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)(A;;FRFW;;;BU)",
                                 RunLock::State::NotSafe, L"Writable By S-1-5-32-545"},
                    UnusableLock{"FolderOwnedByAUser", false,
                                 L"O:S-1-5-21-1-2-3-1001D:(A;;FA;;;SY)(A;;FA;;;BA)",
                                 RunLock::State::NotSafe, L"Owned By S-1-5-21-1-2-3-1001"},
                    UnusableLock{"FileOwnedByAUser", true, L"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;SY)",
                                 RunLock::State::Foreign, L"S-1-5-21-1-2-3-1001"}),
    [](const testing::TestParamInfo<UnusableLock>& info) { return info.param.name; });

// A file of the lock's name that is no plain file of one name is never used.
TEST_F(LockInAFolder, FileOfTwoNamesIsNotUsed) {
    const std::wstring other = folder_ + L"\\other name";
    WriteFileBytes(other, "");
    ASSERT_TRUE(CreateHardLinkW(file_.c_str(), other.c_str(), nullptr));

    const RunLock lock(calls_, 0);

    EXPECT_EQ(RunLock::State::NotSafe, lock.state());
    EXPECT_EQ(file_, lock.path());
    EXPECT_EQ(L"File With 2 Names", lock.reason());
}

TEST_F(LockInAFolder, FolderAtTheFilesNameIsNotTaken) {
    CreateFolders(file_);

    const RunLock lock(calls_, 0);

    EXPECT_EQ(RunLock::State::NotTaken, lock.state());
    EXPECT_EQ(file_, lock.path());
    EXPECT_NE(static_cast<DWORD>(ERROR_SUCCESS), lock.error());
    RemoveDirectoryW(file_.c_str());
}

// Where the lock's own access list cannot be built (Windows is out of memory)
// or comes without one, the file and the mutex are not made with inherited or
// default rights, and no null list opens the file to everyone: the lock is not
// taken, and nothing stays held.
enum class GivenDescriptor { NotBuilt, WithoutAList, WithANullList };

struct AccessListNotBuilt {
    const char* name;
    int failingCall; // 1: the file's creation, 2: its list set again, 3: 2.0.0's mutex
    GivenDescriptor given;
    DWORD error;
};

// A descriptor in the form SetSecurityDescriptorDacl makes it, so that what is
// given does not depend on how an SDDL string is read.
UniqueLocalMemory DescriptorOfKind(GivenDescriptor kind) {
    if (kind == GivenDescriptor::NotBuilt) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return UniqueLocalMemory();
    }
    UniqueLocalMemory descriptor(LocalAlloc(LPTR, SECURITY_DESCRIPTOR_MIN_LENGTH));
    EXPECT_TRUE(InitializeSecurityDescriptor(descriptor.get(), SECURITY_DESCRIPTOR_REVISION));
    if (kind == GivenDescriptor::WithANullList) {
        EXPECT_TRUE(SetSecurityDescriptorDacl(descriptor.get(), TRUE, nullptr, FALSE));
    }
    return descriptor;
}

class LockWithoutItsAccessList : public LockInAFolder,
                                 public testing::WithParamInterface<AccessListNotBuilt> {};

TEST_P(LockWithoutItsAccessList, IsNotTakenAndLeavesNothingHeld) {
    const AccessListNotBuilt& how = GetParam();
    auto calls = std::make_shared<int>(0);
    calls_.descriptor = [how, calls](const wchar_t* sddl) {
        if (++*calls != how.failingCall) {
            return WindowsRunLockCalls().descriptor(sddl);
        }
        return DescriptorOfKind(how.given);
    };
    {
        const RunLock lock(calls_, 0);

        EXPECT_EQ(RunLock::State::NotTaken, lock.state());
        EXPECT_EQ(how.failingCall == 3 ? std::wstring(kEarlierRunLockName) : file_, lock.path());
        EXPECT_EQ(how.error, lock.error());
        EXPECT_EQ(how.failingCall != 1, FileExists(file_));
        const UniqueHandle mutex(OpenMutexW(SYNCHRONIZE, FALSE, kTestLockName));
        EXPECT_FALSE(mutex.valid()) << "2.0.0's lock was made";
    }
    calls_.descriptor = WindowsRunLockCalls().descriptor;
    EXPECT_EQ(RunLock::State::Held, StateSeenByAnotherThread(0));
}

INSTANTIATE_TEST_SUITE_P(
    , LockWithoutItsAccessList,
    testing::Values(AccessListNotBuilt{"FileNotMade", 1, GivenDescriptor::NotBuilt,
                                       ERROR_NOT_ENOUGH_MEMORY},
                    AccessListNotBuilt{"FileListNotSetAgain", 2, GivenDescriptor::NotBuilt,
                                       ERROR_NOT_ENOUGH_MEMORY},
                    AccessListNotBuilt{"EarlierVersionsMutexNotMade", 3, GivenDescriptor::NotBuilt,
                                       ERROR_NOT_ENOUGH_MEMORY},
                    AccessListNotBuilt{"FileGivenNoList", 1, GivenDescriptor::WithoutAList,
                                       ERROR_INVALID_SECURITY_DESCR},
                    AccessListNotBuilt{"FileGivenANullList", 2, GivenDescriptor::WithANullList,
                                       ERROR_INVALID_SECURITY_DESCR}),
    [](const testing::TestParamInfo<AccessListNotBuilt>& info) { return info.param.name; });

} // namespace

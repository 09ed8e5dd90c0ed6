/*
 * Checks when two fingerprints of one hive compare equal. SetUp writes a hive and its .LOG2 and
 * takes the first fingerprint; each test then acts on the files, and Unchanged takes a second one
 * and compares. A moved write time or a log that appears, grows or goes must make them differ.
 */
#include "profiles/HiveFingerprint.h"

#include "base/UniqueHandle.h"
#include "tests/support/ScratchMachine.h"

namespace {

// What makes two fingerprints of one hive differ.
class HiveFingerprintTest : public ScratchMachine {
  protected:
    void SetUp() override {
        ScratchMachine::SetUp();
        hive_ = TempFolder() + L"NTUSER.DAT";
        WriteFileBytes(hive_, std::string(4096, 'h'));
        WriteFileBytes(hive_ + L".LOG2", std::string(512, 'l'));
        ASSERT_EQ(ERROR_SUCCESS, TakeHiveFingerprint(hive_, &before_));
    }

    // The shift counts units of 100 nanoseconds; a negative one moves the time back.
    void SetLastWriteTime(const std::wstring& path, LONGLONG shift) {
        const UniqueHandle file(
            CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        FILETIME time;
        GetFileTime(file.get(), nullptr, nullptr, &time);
        // The two halves are joined so that a carry out of the low one reaches the high one.
        ULARGE_INTEGER value = {{time.dwLowDateTime, time.dwHighDateTime}};
        value.QuadPart += shift;
        time = {value.LowPart, value.HighPart};
        EXPECT_TRUE(SetFileTime(file.get(), nullptr, nullptr, &time));
    }

    bool Unchanged() {
        HiveFingerprint after;
        EXPECT_EQ(ERROR_SUCCESS, TakeHiveFingerprint(hive_, &after));
        return after == before_;
    }

    std::wstring hive_;
    HiveFingerprint before_;
};

TEST_F(HiveFingerprintTest, HoldsWhileNothingIsWritten) {
    // Entry 0 is the hive and entry 2 the .LOG2 from SetUp; nothing was written for entry 1.
    EXPECT_TRUE(before_.files[0].exists);
    EXPECT_FALSE(before_.files[1].exists);
    EXPECT_TRUE(before_.files[2].exists);
    EXPECT_EQ(4096, before_.files[0].size);
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(hive_, &bytes)); // reading is no change
    EXPECT_TRUE(Unchanged());
}

TEST_F(HiveFingerprintTest, LaterLastWriteTimeIsAChange) {
    SetLastWriteTime(hive_, 10000000); // one second
    EXPECT_FALSE(Unchanged());
}

TEST_F(HiveFingerprintTest, EarlierLastWriteTimeIsAChangeToo) {
    SetLastWriteTime(hive_, -864000000000LL); // one day back, as a restore or a script sets it
    EXPECT_FALSE(Unchanged());
}

TEST_F(HiveFingerprintTest, LogThatAppearsIsAChange) {
    WriteFileBytes(hive_ + L".LOG1", "");
    EXPECT_FALSE(Unchanged());
}

TEST_F(HiveFingerprintTest, LogThatIsWrittenIsAChange) {
    // The log grows from 512 to 1024 bytes, so the change shows even if both writes get the same
    // time.
    WriteFileBytes(hive_ + L".LOG2", std::string(1024, 'l'));
    EXPECT_FALSE(Unchanged());
}

TEST_F(HiveFingerprintTest, LogThatGoesIsAChange) {
    ASSERT_TRUE(DeleteFileW((hive_ + L".LOG2").c_str()));
    EXPECT_FALSE(Unchanged());
}

} // namespace

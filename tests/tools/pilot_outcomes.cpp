// A test program whose tests end in each way the pilot kit's runner must tell
// apart: passed, failed, skipped with a reason, passed but checked only in
// part, still running at the time-out, ended mid-test without a result (as a
// crash ends it), and a pass whose process then exits with an error. Only the
// runner's own test starts it (PilotRunner.*); nothing here tests the tool.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(Outcomes, Passes) {
    EXPECT_EQ(2, 1 + 1);
}

TEST(Outcomes, Fails) {
    EXPECT_EQ(3, 1 + 1) << "fails on purpose";
}

TEST(Outcomes, Skips) {
    GTEST_SKIP() << "skipped on purpose";
}

TEST(Outcomes, ChecksInPart) {
    RecordProperty("checked_in_part", "left out on purpose");
}

TEST(Outcomes, Hangs) {
    Sleep(INFINITE);
}

// The exit code of an access violation, without the debugger a real one
// would start under Wine.
TEST(Outcomes, Crashes) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(EXCEPTION_ACCESS_VIOLATION));
}

// GoogleTest has written its result by the time exit handlers run.
TEST(Outcomes, PassesThenExitsWithAnError) {
    std::atexit([] { _exit(7); });
}

} // namespace

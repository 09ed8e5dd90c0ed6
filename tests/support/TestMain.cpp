#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

// The test helpers that make and read shortcuts need COM on this thread.
int main(int argc, char** argv) {
    CoInitialize(nullptr);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

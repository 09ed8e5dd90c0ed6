#include "tests/support/ScratchMachine.h"

#include <objbase.h>

#include <thread>

#include "registry/UniqueHKey.h"

namespace {

class ShortCutUpdate : public ScratchMachine {
  protected:
    void SetUp() override {
        ScratchMachine::SetUp();
        AttachLog(&update_);
        link_ = TempFolder() + L"Orvex Scriva 2210 series.lnk";
    }

    PrinterShortCutUpdate update_;
    std::wstring link_;
};

TEST_F(ShortCutUpdate, ReplacesTheArgumentsAndKeepsEveryOtherField) {
    CreateShortCut(link_, TypicalShortCut());

    EXPECT_EQ(S_OK, update_.UpdateShortCut(link_));

    EXPECT_EQ(PatchedShortCut(), ShortCutAt(link_));
    EXPECT_EQ(LogText({L"  ShortCutPath:" + link_, L"  Succesfuly added the arguement"}),
              AttachedLog());
}

TEST_F(ShortCutUpdate, ShortCutThatAlreadyHasTheArgumentIsSavedAgain) {
    CreateShortCut(link_, PatchedShortCut());
    HANDLE file = CreateFileW(link_.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const FILETIME longAgo = {0, 0x01000000};
    SetFileTime(file, nullptr, nullptr, &longAgo);
    CloseHandle(file);

    EXPECT_EQ(S_OK, update_.UpdateShortCut(link_));

    WIN32_FILE_ATTRIBUTE_DATA after;
    ASSERT_TRUE(GetFileAttributesExW(link_.c_str(), GetFileExInfoStandard, &after));
    EXPECT_GT(CompareFileTime(&after.ftLastWriteTime, &longAgo), 0) << "the file was written";
    EXPECT_EQ(PatchedShortCut(), ShortCutAt(link_));
    EXPECT_EQ(LogText({L"  ShortCutPath:" + link_, L"  Succesfuly added the arguement"}),
              AttachedLog());
}

TEST_F(ShortCutUpdate, MissingShortCutIsReportedAndNotCreated) {
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), update_.UpdateShortCut(link_));

    EXPECT_FALSE(FileExists(link_));
    EXPECT_EQ(LogText({L"  ShortCutPath:" + link_, L"  !! ShortCut Not Found:" + link_}),
              AttachedLog());
}

TEST_F(ShortCutUpdate, FileThatIsNotAShortCutIsReportedAndLeftAlone) {
    const std::string text = "not a shortcut\r\n";
    WriteFileBytes(link_, text);

    EXPECT_TRUE(FAILED(update_.UpdateShortCut(link_)));

    EXPECT_EQ(text, FileBytes(link_));
    EXPECT_EQ(LogText({L"  ShortCutPath:" + link_, L"  !! ShortCut Not Found:" + link_}),
              AttachedLog());
}

TEST_F(ShortCutUpdate, SaveThatFailsIsReportedAsAFailure) {
    CreateShortCut(link_, TypicalShortCut());
    const std::string before = FileBytes(link_);
    // Readers may share the file, writers may not: the load works, the save fails.
    HANDLE held = CreateFileW(link_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);

    const HRESULT hr = update_.UpdateShortCut(link_);
    CloseHandle(held);

    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION), hr);
    EXPECT_EQ(before, FileBytes(link_));
    EXPECT_EQ(LogText({L"  ShortCutPath:" + link_, L"  !! ShortCut Save Failed:" + link_}),
              AttachedLog());
}

} // namespace

// A thread already in the multithreaded apartment cannot enter the
// single-threaded one: the update stops after its path line.
TEST_F(ShortCutUpdate, ThreadWhereComCannotBeInitialisedGetsOnlyThePathLine) {
    CreateShortCut(link_, TypicalShortCut());
    const std::string before = FileBytes(link_);

    HRESULT hr = S_OK;
    std::thread worker([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        hr = update_.UpdateShortCut(link_);
        CoUninitialize();
    });
    worker.join();

    EXPECT_EQ(RPC_E_CHANGED_MODE, hr);
    EXPECT_EQ(before, FileBytes(link_));
    EXPECT_EQ(LogText({L"  ShortCutPath:" + link_}), AttachedLog());
}

// Without its class registration the shell-link object cannot be created.
TEST_F(ShortCutUpdate, ShellLinkObjectThatCannotBeCreatedIsReported) {
    CreateShortCut(link_, TypicalShortCut());
    const std::wstring shellLinkClass =
        L"Software\\Classes\\CLSID\\{00021401-0000-0000-C000-000000000046}";
    const std::wstring saved = L"Software\\TamrelTestSavedShellLinkClass";
    UniqueHKey source, copy;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, shellLinkClass.c_str(), 0,
                                           KEY_ALL_ACCESS, source.put()));
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, saved.c_str(), 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, copy.put(), nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegCopyTreeW(source.get(), nullptr, copy.get()));
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(source.get(), nullptr));

    const HRESULT hr = update_.UpdateShortCut(link_);

    RegCopyTreeW(copy.get(), nullptr, source.get());
    RegDeleteTreeW(copy.get(), nullptr);
    copy.reset();
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, saved.c_str());
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(LogText({L"  ShortCutPath:" + link_, L"  !! COM Initialization Failed",
                       L"  !! ShortCut Not Found:" + link_}),
              AttachedLog());
    EXPECT_EQ(TypicalShortCut(), ShortCutAt(link_)) << "the class is back";
}

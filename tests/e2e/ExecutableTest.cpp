/*
 * Reads the resources of each built executable and compares them with what a release must carry:
 * icons, title string, manifest and version. The fixture maps the file before a test and frees it
 * after, and the icon and manifest tests take raw bytes from that mapping through one helper. The
 * version test goes by the file's path instead and asks the version API for its own copy.
 */
#include "tests/support/ScratchMachine.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// Each built executable, loaded as data only: nothing of it runs.
class Executable : public testing::TestWithParam<ToolBuild> {
  protected:
    void SetUp() override {
        module_ = LoadLibraryExW(ToolPath(GetParam()).c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        // A fatal failure in SetUp skips the test body, so no test looks up resources through a
        // null handle.
        ASSERT_NE(nullptr, module_);
    }
    void TearDown() override { FreeLibrary(module_); }

    // Gives a copy of the resource's bytes, or an empty string if it is not there, so callers
    // check the size before they parse. LockResource points into the mapped module and needs no
    // unlock, but the pointer ends with FreeLibrary.
    std::string Resource(const wchar_t* type, WORD id) {
        HRSRC found = FindResourceW(module_, MAKEINTRESOURCEW(id), type);
        if (found == nullptr) {
            return {};
        }
        const char* data = static_cast<const char*>(LockResource(LoadResource(module_, found)));
        return std::string(data, SizeofResource(module_, found));
    }

    HMODULE module_ = nullptr;
};

#pragma pack(push, 2)
// Packed to 2 bytes, an entry takes 14 bytes as in the resource; default alignment would pad it to
// 16, and every entry after the first would be read from the wrong place.
struct IconGroupEntry {
    BYTE width;
    BYTE height;
    BYTE colorCount;
    BYTE reserved;
    WORD planes;
    WORD bitCount;
    DWORD bytesInRes;
    WORD id;
};
#pragma pack(pop)

TEST_P(Executable, IconGroupHoldsFiveSizesAtThreeDepths) {
    const std::string group = Resource(RT_GROUP_ICON, 101);
    ASSERT_GE(group.size(), 6u);
    WORD count = 0;
    // The count is the third WORD of the 6-byte group header, and the entries follow it: 15 of
    // them make 6 + 15 * 14 = 216 bytes.
    memcpy(&count, group.data() + 4, sizeof count);
    ASSERT_EQ(15, count);
    ASSERT_EQ(6 + count * sizeof(IconGroupEntry), group.size());

    std::set<std::pair<int, int>> images; // (pixels, bits per pixel) from the images themselves
    for (WORD i = 0; i < count; ++i) {
        IconGroupEntry entry;
        memcpy(&entry, group.data() + 6 + i * sizeof entry, sizeof entry);
        const std::string image = Resource(RT_ICON, entry.id);
        ASSERT_GE(image.size(), sizeof(BITMAPINFOHEADER));
        BITMAPINFOHEADER header;
        memcpy(&header, image.data(), sizeof header);
        EXPECT_EQ(header.biWidth, entry.width);
        EXPECT_EQ(header.biHeight, 2 * header.biWidth) << "colour and mask halves";
        EXPECT_EQ(header.biBitCount, entry.bitCount);
        images.insert({header.biWidth, header.biBitCount});
    }
    std::set<std::pair<int, int>> expected;
    for (int pixels : {16, 32, 48, 64, 128}) {
        for (int bits : {4, 24, 32}) {
            expected.insert({pixels, bits});
        }
    }
    // Five sizes at three depths are 15 pairs, as many as there are entries, so a duplicate image
    // would leave a pair missing here.
    EXPECT_EQ(expected, images);
}

TEST_P(Executable, TitleStringIsTheProductName) {
    wchar_t title[64] = {};
    ASSERT_GT(LoadStringW(module_, 103, title, 64), 0);
    EXPECT_STREQ(L"TamrelShortcutUpdate", title);
}

TEST_P(Executable, ManifestAsksForAdministratorAndDpiAwareness) {
    const std::string manifest = Resource(RT_MANIFEST, 1);
    ASSERT_FALSE(manifest.empty());
    EXPECT_NE(std::string::npos, manifest.find("level=\"requireAdministrator\""));
    EXPECT_NE(std::string::npos, manifest.find("uiAccess=\"false\""));
    // Matches only the end of the element, so attributes on its opening tag do not matter.
    EXPECT_NE(std::string::npos, manifest.find(">true</dpiAware>"));
    for (const char* absent : {"<dependency", "<compatibility", "dpiAwareness", "asInvoker"}) {
        EXPECT_EQ(std::string::npos, manifest.find(absent)) << absent;
    }
}

std::wstring VersionString(const std::vector<BYTE>& info, const std::wstring& name) {
    wchar_t* value = nullptr;
    UINT length = 0;
    const std::wstring query = L"\\StringFileInfo\\040904B0\\" + name;
    if (!VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &length)) {
        return L"";
    }
    // For a string value the length counts the terminating null, which is dropped here. A missing
    // name and an empty value both give an empty string.
    return std::wstring(value, length > 0 ? length - 1 : 0);
}

TEST_P(Executable, VersionIsTheProjectVersion) {
    const std::wstring path = ToolPath(GetParam());
    std::vector<BYTE> info(GetFileVersionInfoSizeW(path.c_str(), nullptr));
    ASSERT_FALSE(info.empty());
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(VS_FFI_SIGNATURE, fixed->dwSignature);
    EXPECT_EQ(static_cast<DWORD>(VFT_APP), fixed->dwFileType);

    EXPECT_EQ(L"TamrelShortCutUpdate", VersionString(info, L"ProductName"));
    EXPECT_EQ(L"TamrelShortCutUpdate.exe", VersionString(info, L"OriginalFilename"));
    EXPECT_FALSE(VersionString(info, L"FileDescription").empty());

    // The release is named after the project version; Windows shows four parts.
    const std::wstring expected = TAMREL_PROJECT_VERSION L".0";
    EXPECT_EQ(expected, VersionString(info, L"FileVersion"));
    EXPECT_EQ(expected, VersionString(info, L"ProductVersion"));
    // Each DWORD packs two parts, the high word first: 0x00020001 and 0x00030000 read as 2.1.3.0.
    for (const auto& [ms, ls] : {std::pair{fixed->dwFileVersionMS, fixed->dwFileVersionLS},
                                 std::pair{fixed->dwProductVersionMS, fixed->dwProductVersionLS}}) {
        EXPECT_EQ(expected, std::to_wstring(HIWORD(ms)) + L"." + std::to_wstring(LOWORD(ms)) +
                                L"." + std::to_wstring(HIWORD(ls)) + L"." +
                                std::to_wstring(LOWORD(ls)));
    }
}

INSTANTIATE_TEST_SUITE_P(, Executable, testing::ValuesIn(kToolBuilds), ToolBuildName);

} // namespace

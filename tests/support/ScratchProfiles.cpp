#include "tests/support/ScratchProfiles.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/UniqueHKey.h"
#include "profiles/EnabledPrivileges.h"
#include "tests/support/ScratchKeys.h"

namespace {

const std::wstring kProfileList = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
// Where WriteHiveFile builds a hive before saving it.
const std::wstring kHiveDraft = L"Software\\TamrelTestHiveDraft";

std::string Narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

std::vector<std::wstring> SubkeyNames(HKEY key) {
    std::vector<std::wstring> names;
    wchar_t name[256];
    DWORD length = ARRAYSIZE(name);
    for (DWORD index = 0; RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr,
                                        nullptr) == ERROR_SUCCESS;
         ++index, length = ARRAYSIZE(name)) {
        names.emplace_back(name, length);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void CreateModelKeys(HKEY root, const std::wstring& base,
                     const std::vector<PrinterTableRow>& models) {
    for (const PrinterTableRow& model : models) {
        UniqueHKey key;
        CreateKey(root, base + L"\\Software\\Orvex\\" + model.printerName, &key);
    }
}

bool StartsWith(const std::wstring& text, const std::wstring& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

std::wstring TestSid(int relativeId) {
    return kTestSidPrefix + std::to_wstring(relativeId);
}

void ListProfile(const std::wstring& name, const std::wstring& profileFolder) {
    UniqueHKey key;
    CreateKey(HKEY_LOCAL_MACHINE, kProfileList + L"\\" + name, &key);
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueExW(key.get(), L"ProfileImagePath", 0, REG_EXPAND_SZ,
                             reinterpret_cast<const BYTE*>(profileFolder.c_str()),
                             static_cast<DWORD>((profileFolder.size() + 1) * sizeof(wchar_t))));
}

void SetUpInLoadedHive(const std::wstring& sid, const std::vector<PrinterTableRow>& models) {
    UniqueHKey hive;
    CreateKey(HKEY_USERS, sid, &hive);
    CreateModelKeys(HKEY_USERS, sid, models);
}

void WriteHiveFile(const std::wstring& file, const std::vector<PrinterTableRow>& models) {
    DeleteKeyTree(HKEY_CURRENT_USER, kHiveDraft);
    CreateModelKeys(HKEY_CURRENT_USER, kHiveDraft, models);
    {
        UniqueHKey draft;
        CreateKey(HKEY_CURRENT_USER, kHiveDraft, &draft);
        DeleteFileW(file.c_str()); // RegSaveKeyW does not overwrite
        const EnabledPrivileges backup({SE_BACKUP_NAME});
        ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), backup.error());
        EXPECT_EQ(ERROR_SUCCESS, RegSaveKeyW(draft.get(), file.c_str(), nullptr))
            << "saving " << Narrow(file);
    }
    DeleteKeyTree(HKEY_CURRENT_USER, kHiveDraft);
}

void MountHive(const std::wstring& mountName, const std::wstring& file) {
    const EnabledPrivileges mount({SE_BACKUP_NAME, SE_RESTORE_NAME});
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), mount.error());
    ASSERT_EQ(ERROR_SUCCESS, RegLoadKeyW(HKEY_USERS, mountName.c_str(), file.c_str()))
        << "mounting " << Narrow(file);
}

bool IsUnderHkeyUsers(const std::wstring& name) {
    const std::vector<std::wstring> names = HkeyUsersNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::vector<std::wstring> HkeyUsersNames() {
    return SubkeyNames(HKEY_USERS);
}

void ClearTestProfiles() {
    UniqueHKey profileList;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProfileList.c_str(), 0, KEY_READ | KEY_WOW64_64KEY,
                      profileList.put()) == ERROR_SUCCESS) {
        for (const std::wstring& name : SubkeyNames(profileList.get())) {
            if (StartsWith(name, kTestSidPrefix)) {
                DeleteKeyTree(HKEY_LOCAL_MACHINE, kProfileList + L"\\" + name);
            }
        }
    }
    const EnabledPrivileges unload({SE_BACKUP_NAME, SE_RESTORE_NAME});
    for (const std::wstring& name : HkeyUsersNames()) {
        if (StartsWith(name, kTestSidPrefix)) {
            DeleteKeyTree(HKEY_USERS, name);
        } else if (StartsWith(name, L"TamrelShortCutUpdate-")) {
            RegUnLoadKeyW(HKEY_USERS, name.c_str());
        }
    }
}

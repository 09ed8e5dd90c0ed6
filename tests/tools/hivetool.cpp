// Makes the registry hive of a demo user who is not signed in, the way that
// user's NTUSER.DAT holds the vendor's software once it was set up for them.
//   hivetool create FILE MODEL...   writes FILE with Software\Orvex\<MODEL> keys
#include <windows.h>

#include <cstdio>
#include <string>

#include "registry/EnabledPrivileges.h"
#include "registry/UniqueHKey.h"

namespace {

const wchar_t* const kDraft = L"Software\\TamrelDemoHiveDraft";

LONG CreateKey(const std::wstring& path, UniqueHKey* key) {
    return RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_ALL_ACCESS, nullptr, key->put(), nullptr);
}

LONG SaveDraft(const wchar_t* file) {
    UniqueHKey draft;
    LONG status = CreateKey(kDraft, &draft);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    const EnabledPrivileges backup({SE_BACKUP_NAME});
    if (backup.error() != ERROR_SUCCESS) {
        return static_cast<LONG>(backup.error());
    }
    DeleteFileW(file); // RegSaveKeyW does not overwrite
    return RegSaveKeyW(draft.get(), file, nullptr);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4 || std::wstring(argv[1]) != L"create") {
        fwprintf(stderr, L"usage: hivetool create FILE MODEL...\n");
        return 2;
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, kDraft);
    LONG status = ERROR_SUCCESS;
    for (int i = 3; i < argc && status == ERROR_SUCCESS; ++i) {
        UniqueHKey model;
        status = CreateKey(std::wstring(kDraft) + L"\\Software\\Orvex\\" + argv[i], &model);
    }
    if (status == ERROR_SUCCESS) {
        status = SaveDraft(argv[2]);
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, kDraft);
    if (status != ERROR_SUCCESS) {
        fwprintf(stderr, L"hivetool: cannot write %ls (error %ld)\n", argv[2], status);
        return 1;
    }
    return 0;
}

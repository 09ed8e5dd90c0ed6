// Makes the registry hive of a user who is not signed in, the way that user's
// NTUSER.DAT holds the vendor's software once it was set up for them.
//   hivetool create FILE [--keys N] [MODEL...]
// writes FILE with a Software\Orvex\<MODEL> key for each model and, with
// --keys, N more keys with a few values each, so that the hive has the size of
// a real user's (thousands of keys) for scripts/bench.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "base/UniqueHKey.h"
#include "profiles/EnabledPrivileges.h"

namespace {

const wchar_t* const kDraft = L"Software\\TamrelDemoHiveDraft";

LONG CreateKey(const std::wstring& path, UniqueHKey* key) {
    return RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_ALL_ACCESS, nullptr, key->put(), nullptr);
}

LONG SetString(HKEY key, const wchar_t* name, const std::wstring& text) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// Settings as applications leave them: a hundred vendors, a few values a key.
LONG CreateFillerKeys(long count) {
    LONG status = ERROR_SUCCESS;
    for (long i = 0; i < count && status == ERROR_SUCCESS; ++i) {
        UniqueHKey key;
        const std::wstring setting =
            L"Vendor" + std::to_wstring(i % 100) + L"\\Setting" + std::to_wstring(i);
        const std::wstring path = std::wstring(kDraft) + L"\\Software\\" + setting;
        status = CreateKey(path, &key);
        const DWORD number = static_cast<DWORD>(i);
        if (status == ERROR_SUCCESS) {
            status = RegSetValueExW(key.get(), L"Count", 0, REG_DWORD,
                                    reinterpret_cast<const BYTE*>(&number), sizeof number);
        }
        if (status == ERROR_SUCCESS) {
            status = SetString(key.get(), L"Path", L"C:\\Program Files\\" + setting);
        }
    }
    return status;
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
    if (argc < 3 || std::wstring(argv[1]) != L"create") {
        fwprintf(stderr, L"usage: hivetool create FILE [--keys N] [MODEL...]\n");
        return 2;
    }
    int firstModel = 3;
    long fillerKeys = 0;
    if (argc >= 5 && std::wstring(argv[3]) == L"--keys") {
        fillerKeys = wcstol(argv[4], nullptr, 10);
        firstModel = 5;
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, kDraft);
    LONG status = CreateFillerKeys(fillerKeys);
    for (int i = firstModel; i < argc && status == ERROR_SUCCESS; ++i) {
        UniqueHKey model;
        status = CreateKey(std::wstring(kDraft) + L"\\Software\\Orvex\\" + argv[i], &model);
    }
    if (status == ERROR_SUCCESS) {
        status = SaveDraft(argv[2]);
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, kDraft);
    RegDeleteKeyW(HKEY_CURRENT_USER, kDraft);
    if (status != ERROR_SUCCESS) {
        fwprintf(stderr, L"hivetool: cannot write %ls (error %ld)\n", argv[2], status);
        return 1;
    }
    return 0;
}

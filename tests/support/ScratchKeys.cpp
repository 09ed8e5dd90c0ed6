#include "tests/support/ScratchKeys.h"

#include <gtest/gtest.h>

void CreateKey(HKEY root, const std::wstring& path, UniqueHKey* key, REGSAM view) {
    const LONG status = RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                        KEY_ALL_ACCESS | view, nullptr, key->put(), nullptr);
    ASSERT_EQ(ERROR_SUCCESS, status) << "creating " << std::string(path.begin(), path.end());
}

void DeleteKeyTree(HKEY root, const std::wstring& path, REGSAM view) {
    {
        UniqueHKey key;
        if (RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS | view, key.put()) !=
            ERROR_SUCCESS) {
            return;
        }
        RegDeleteTreeW(key.get(), nullptr);
    }
    RegDeleteKeyExW(root, path.c_str(), view, 0);
}

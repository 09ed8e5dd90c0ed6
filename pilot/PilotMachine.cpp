/*
 * Reads, makes and removes the registry state the pilot works with, chiefly in the 64-bit view of
 * HKEY_LOCAL_MACHINE. The typed readers go through QueryValue, which pads the data so that they
 * can parse it without carrying a length. A user's hive file is built as a draft key under
 * HKEY_CURRENT_USER, saved to disk and then deleted again. Failures come back as a status code or
 * false, except from DeleteMachineTree and UnlistProfile, which drop the result.
 */
#include "pilot/PilotMachine.h"

#include "base/UniqueHKey.h"
#include "profiles/EnabledPrivileges.h"

namespace pilot {

namespace {

const std::wstring kProfileList = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\";
const wchar_t* const kDraft = L"Software\\TamrelPilotHiveDraft";

LONG OpenMachineKey(const std::wstring& path, UniqueHKey* key) {
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY,
                         key->put());
}

// Asks for the size first and for the data second. False when the key or value is missing, and
// also when the value grew between the two calls.
bool QueryValue(const std::wstring& path, const wchar_t* name, DWORD* type,
                std::vector<BYTE>* data) {
    UniqueHKey key;
    DWORD size = 0;
    if (OpenMachineKey(path, &key) != ERROR_SUCCESS ||
        RegQueryValueExW(key.get(), name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) {
        return false;
    }
    // Four zero bytes stay behind the data, because the registry may hold strings without their
    // terminator: one wchar_t ends a REG_SZ, two end a REG_MULTI_SZ, and even an empty REG_DWORD
    // leaves four bytes to read.
    data->assign(size + sizeof(wchar_t) * 2, 0);
    return RegQueryValueExW(key.get(), name, nullptr, type, data->data(), &size) == ERROR_SUCCESS;
}

} // namespace

// Succeeds for a key that is already there, and makes missing parent keys on the way.
LONG CreateMachineKey(const std::wstring& path) {
    UniqueHKey key;
    return RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, key.put(), nullptr);
}

bool DeleteKeyTree(HKEY root, const std::wstring& path, REGSAM view) {
    UniqueHKey key;
    const LONG opened = RegOpenKeyExW(
        root, path.c_str(), 0,
        DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE | view, key.put());
    // A key that was not there counts as gone, so a repeated clean-up succeeds.
    if (opened == ERROR_FILE_NOT_FOUND) {
        return true;
    }
    // With a null subkey this empties the key but leaves the key itself, which RegDeleteKeyExW
    // removes below.
    if (opened != ERROR_SUCCESS || RegDeleteTreeW(key.get(), nullptr) != ERROR_SUCCESS) {
        return false;
    }
    // A deleted key lingers until its last handle closes, so ours goes first.
    key.reset();
    const LONG deleted = RegDeleteKeyExW(root, path.c_str(), view, 0);
    return deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND;
}

void DeleteMachineTree(const std::wstring& path) {
    DeleteKeyTree(HKEY_LOCAL_MACHINE, path, KEY_WOW64_64KEY);
}

bool MachineValueExists(const std::wstring& path, const wchar_t* name) {
    UniqueHKey key;
    return OpenMachineKey(path, &key) == ERROR_SUCCESS &&
           RegQueryValueExW(key.get(), name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

bool ReadMachineString(const std::wstring& path, const wchar_t* name, std::wstring* text) {
    DWORD type = 0;
    std::vector<BYTE> data;
    if (!QueryValue(path, name, &type, &data) || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return false;
    }
    *text = reinterpret_cast<const wchar_t*>(data.data());
    return true;
}

bool ReadMachineDword(const std::wstring& path, const wchar_t* name, DWORD* value) {
    DWORD type = 0;
    std::vector<BYTE> data;
    if (!QueryValue(path, name, &type, &data) || type != REG_DWORD) {
        return false;
    }
    *value = *reinterpret_cast<const DWORD*>(data.data());
    return true;
}

bool ReadMachineStrings(const std::wstring& path, const wchar_t* name,
                        std::vector<std::wstring>* strings) {
    DWORD type = 0;
    std::vector<BYTE> data;
    if (!QueryValue(path, name, &type, &data) || type != REG_MULTI_SZ) {
        return false;
    }
    // Cleared only once the value has been read, so a failure leaves the caller's list as it was.
    strings->clear();
    // An empty string ends the list: "a", "b", "" gives two entries.
    for (const wchar_t* entry = reinterpret_cast<const wchar_t*>(data.data()); *entry != L'\0';
         entry += wcslen(entry) + 1) {
        strings->push_back(entry);
    }
    return true;
}

LONG WriteUserHive(const std::wstring& file, const std::vector<std::wstring>& modelNames) {
    // A draft left by a run cut short would otherwise put its models into this hive.
    RegDeleteTreeW(HKEY_CURRENT_USER, kDraft);
    UniqueHKey draft;
    // Non-volatile, because RegSaveKeyW leaves volatile keys out of the file. The draft becomes
    // the root of the hive.
    LONG status = RegCreateKeyExW(HKEY_CURRENT_USER, kDraft, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, draft.put(), nullptr);
    for (size_t i = 0; i < modelNames.size() && status == ERROR_SUCCESS; ++i) {
        UniqueHKey model;
        status =
            RegCreateKeyExW(draft.get(), (L"Software\\Orvex\\" + modelNames[i]).c_str(), 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, model.put(), nullptr);
    }
    if (status == ERROR_SUCCESS) {
        // RegSaveKeyW fails without the backup privilege, even for an administrator.
        const EnabledPrivileges backup({SE_BACKUP_NAME});
        status = static_cast<LONG>(backup.error());
        if (status == ERROR_SUCCESS) {
            DeleteFileW(file.c_str()); // RegSaveKeyW does not overwrite
            status = RegSaveKeyW(draft.get(), file.c_str(), nullptr);
        }
    }
    draft.reset();
    RegDeleteTreeW(HKEY_CURRENT_USER, kDraft);
    RegDeleteKeyW(HKEY_CURRENT_USER, kDraft);
    return status;
}

LONG ListProfile(const std::wstring& sid, const std::wstring& folder) {
    UniqueHKey key;
    LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, (kProfileList + sid).c_str(), 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                                  nullptr, key.put(), nullptr);
    if (status == ERROR_SUCCESS) {
        // The size is in bytes and counts the terminator: a folder of 10 characters gives 22.
        status = RegSetValueExW(key.get(), L"ProfileImagePath", 0, REG_EXPAND_SZ,
                                reinterpret_cast<const BYTE*>(folder.c_str()),
                                static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
    }
    return status;
}

void UnlistProfile(const std::wstring& sid) {
    DeleteMachineTree(kProfileList + sid);
}

} // namespace pilot

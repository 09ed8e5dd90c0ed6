#include "registry/LastRun.h"

#include <cwchar>

#include "base/UniqueHKey.h"

namespace {

// Each string with its zero, then the zero that ends the list; an empty list
// is that one zero alone.
std::wstring MultiString(const std::vector<std::wstring>& strings) {
    std::wstring data;
    for (const std::wstring& text : strings) {
        data += text;
        data += L'\0';
    }
    data += L'\0';
    return data;
}

LONG SetString(HKEY key, const wchar_t* name, DWORD type, const std::wstring& data) {
    return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                          static_cast<DWORD>(data.size() * sizeof(wchar_t)));
}

} // namespace

std::wstring UtcTimeText(const SYSTEMTIME& time) {
    wchar_t text[32] = {};
    swprintf(text, ARRAYSIZE(text), L"%04u-%02u-%02uT%02u:%02u:%02uZ", time.wYear, time.wMonth,
             time.wDay, time.wHour, time.wMinute, time.wSecond);
    return text;
}

LONG WriteLastRun(const LastRun& run) {
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kLastRunKeyPath, KEY_WOW64_64KEY, 0);
    UniqueHKey key;
    LONG status =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, kLastRunKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, key.put(), nullptr);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    const LONG results[] = {
        SetString(key.get(), L"Version", REG_SZ, run.version + L'\0'),
        SetString(key.get(), L"Switches", REG_SZ, run.switches + L'\0'),
        SetString(key.get(), L"Finished", REG_SZ, run.finished + L'\0'),
        RegSetValueExW(key.get(), L"ExitCode", 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&run.exitCode), sizeof run.exitCode),
        SetString(key.get(), L"Problems", REG_MULTI_SZ, MultiString(run.problems)),
        SetString(key.get(), L"NotSetUpModels", REG_MULTI_SZ, MultiString(run.notSetUpModels)),
    };
    for (const LONG result : results) {
        if (result != ERROR_SUCCESS) {
            return result;
        }
    }
    return ERROR_SUCCESS;
}

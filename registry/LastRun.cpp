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

// The key of the tool's own state, and LastRun's name in it; the values are
// written under the second name first.
constexpr const wchar_t* kToolKeyPath = L"SOFTWARE\\TamrelShortCutUpdate";
constexpr const wchar_t* kLastRunName = L"LastRun";
constexpr const wchar_t* kNewLastRunName = L"LastRun.New";

// A key of no subkeys, gone or never there.
LONG RemoveKey(HKEY parent, const wchar_t* name) {
    const LONG status = RegDeleteKeyExW(parent, name, KEY_WOW64_64KEY, 0);
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

LONG WriteValues(HKEY key, const LastRun& run) {
    const LONG results[] = {
        SetString(key, L"Version", REG_SZ, run.version + L'\0'),
        SetString(key, L"Switches", REG_SZ, run.switches + L'\0'),
        SetString(key, L"Finished", REG_SZ, run.finished + L'\0'),
        RegSetValueExW(key, L"ExitCode", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&run.exitCode),
                       sizeof run.exitCode),
        SetString(key, L"Problems", REG_MULTI_SZ, MultiString(run.problems)),
        SetString(key, L"NotSetUpModels", REG_MULTI_SZ, MultiString(run.notSetUpModels)),
    };
    for (const LONG result : results) {
        if (result != ERROR_SUCCESS) {
            return result;
        }
    }
    return ERROR_SUCCESS;
}

// Every value under a fresh key of this name. Not flushed: Windows writes a
// hive to disk whole, as it stood at one moment, so a power cut leaves the old
// key, the new one, or LastRun.New, never a part; and nothing later depends on
// the record reaching the disk first.
LONG WriteWholeKey(HKEY parent, const wchar_t* name, const LastRun& run) {
    UniqueHKey key;
    const LONG status =
        RegCreateKeyExW(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, key.put(), nullptr);
    return status == ERROR_SUCCESS ? WriteValues(key.get(), run) : status;
}

} // namespace

std::wstring UtcTimeText(const SYSTEMTIME& time) {
    wchar_t text[32] = {};
    swprintf(text, ARRAYSIZE(text), L"%04u-%02u-%02uT%02u:%02u:%02uZ", time.wYear, time.wMonth,
             time.wDay, time.wHour, time.wMinute, time.wSecond);
    return text;
}

LONG WriteLastRun(const LastRun& run) {
    UniqueHKey tool;
    LONG status =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, kToolKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_WRITE | KEY_WOW64_64KEY, nullptr, tool.put(), nullptr);
    if (status == ERROR_SUCCESS) {
        status = RemoveKey(tool.get(), kNewLastRunName);
    }
    if (status == ERROR_SUCCESS) {
        status = WriteWholeKey(tool.get(), kNewLastRunName, run);
    }
    if (status != ERROR_SUCCESS) {
        return status;
    }
    status = RemoveKey(tool.get(), kLastRunName);
    if (status == ERROR_SUCCESS) {
        status = RegRenameKey(tool.get(), kNewLastRunName, kLastRunName);
    }
    if (status != ERROR_SUCCESS) {
        RemoveKey(tool.get(), kNewLastRunName); // nothing else would ever read it
    }
    return status;
}

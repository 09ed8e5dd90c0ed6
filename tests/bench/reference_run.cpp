// The benchmark's reference for a full run: the platform calls the tool makes
// when all eight models are installed and all sixteen shortcuts exist, in the
// same order, with fixed texts and no decisions of its own. Timing the tool
// against it shows what the tool's own logic costs.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <cwchar>

namespace {

const wchar_t* const kNames[] = {L"Orvex Velora 1050 series", L"Orvex Velora 1070 series",
                                 L"Orvex Scriva 2210 series", L"Orvex Scriva 2230 series",
                                 L"Orvex Candor 7740 series", L"Orvex Scriva 3080 series",
                                 L"Orvex Scriva 6150 series", L"Orvex Scriva 4300 series"};
const wchar_t* const kGuids[] = {
    L"{4F1A7C22-93D0-4B6E-8A15-2C7E90B3D461}", L"{A83E5D10-6F2B-4C97-B0E4-71D9C2A85F3B}",
    L"{1C6B9E47-D825-4F03-9A7C-E04B13F6A290}", L"{7E2D0A95-3B1C-46F8-8D62-95A7C0E41B7D}",
    L"{C5F83B61-0A4E-4D29-B7C1-3E6D8F902A54}", L"{2B94E0D7-71A3-4C5E-9F08-D6B2A1C7E345}",
    L"{90A1C6F3-5E7B-4820-A3D9-0B4F7E2C6D18}", L"{E6370B2C-A94F-41D5-8E3A-7C28D90F4B62}"};
const wchar_t kLine[] = L"  a log line of typical length, written once per call .......\r\n";

HANDLE gLog;
// Without the calls that order the writes on disk (the record's flush, the
// save through a flushed new file and ReplaceFileW, the settling of leftovers):
// the bench times these apart, to show what they cost.
bool gDurable = true;

void Line() {
    DWORD written;
    WriteFile(gLog, kLine, sizeof kLine - sizeof(wchar_t), &written, nullptr);
}

// What the tool keeps of a shortcut before it changes it: the record is read,
// then written, as the tool does for a shortcut it patches the first time.
void Record(const wchar_t* flag, const wchar_t* valueName, const wchar_t* arguments) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, flag, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) ==
        ERROR_SUCCESS) {
        DWORD size = 0;
        RegQueryValueExW(key, valueName, nullptr, nullptr, nullptr, &size);
        RegCloseKey(key);
    }
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, flag, 0, nullptr, REG_OPTION_NON_VOLATILE,
                    KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr);
    RegSetValueExW(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(arguments),
                   static_cast<DWORD>((wcslen(arguments) + 1) * sizeof(wchar_t)));
    if (gDurable) {
        RegFlushKey(key);
    }
    RegCloseKey(key);
}

void Flush(const wchar_t* path) {
    const HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    FlushFileBuffers(file);
    CloseHandle(file);
}

// What a cut run may have left beside the shortcut, looked for and deleted.
void Settle(const wchar_t* path, const wchar_t* newPath, const wchar_t* backupPath) {
    GetFileAttributesW(path);
    DeleteFileW(newPath);
    GetFileAttributesW(path);
    DeleteFileW(backupPath);
}

void Save(IPersistFile* file, const wchar_t* path, const wchar_t* newPath,
          const wchar_t* backupPath) {
    if (!gDurable) {
        file->Save(path, TRUE);
        return;
    }
    file->Save(newPath, FALSE);
    Flush(newPath);
    ReplaceFileW(path, newPath, backupPath, 0, nullptr, nullptr);
    DeleteFileW(backupPath);
    Flush(path);
}

wchar_t gArguments[65536];

void Shortcut(int csidl, const wchar_t* format, const wchar_t* name, const wchar_t* flag,
              const wchar_t* valueName) {
    wchar_t folder[MAX_PATH] = {};
    SHGetSpecialFolderPathW(nullptr, folder, csidl, FALSE);
    wchar_t path[2 * MAX_PATH];
    swprintf(path, 2 * MAX_PATH, format, folder, name, name);
    wchar_t newPath[2 * MAX_PATH + 16];
    wchar_t backupPath[2 * MAX_PATH + 16];
    swprintf(newPath, 2 * MAX_PATH + 16, L"%ls.TamrelNew", path);
    swprintf(backupPath, 2 * MAX_PATH + 16, L"%ls.TamrelBackup", path);
    Line();
    if (gDurable) {
        Settle(path, newPath, backupPath);
    }
    CoInitialize(nullptr);
    IPersistFile* file = nullptr;
    CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&file));
    file->Load(path, STGM_READ);
    IShellLinkW* link = nullptr;
    file->QueryInterface(IID_PPV_ARGS(&link));
    link->GetArguments(gArguments, 65536);
    Record(flag, valueName, gArguments);
    link->SetArguments(L"-Start KTZDevicePage");
    Save(file, path, newPath, backupPath);
    Line();
    link->Release();
    file->Release();
}

void Model(int i) {
    wchar_t machine[200], user[200], flag[200];
    swprintf(machine, 200, L"SOFTWARE\\Orvex\\InstalledProducts\\%ls", kGuids[i]);
    swprintf(user, 200, L"Software\\Orvex\\%ls", kNames[i]);
    swprintf(flag, 200, L"%ls\\PatchRun", machine);
    HKEY machineKey, userKey, flagKey;
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, machine, 0, KEY_READ | KEY_WOW64_64KEY, &machineKey);
    RegOpenKeyExW(HKEY_CURRENT_USER, user, 0, KEY_READ | KEY_WOW64_64KEY, &userKey);
    Line();
    Line();
    RegCloseKey(userKey);
    RegCloseKey(machineKey);
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, flag, 0, KEY_READ | KEY_WOW64_64KEY, &flagKey);

    Shortcut(CSIDL_COMMON_DESKTOPDIRECTORY, L"%ls\\%ls.lnk", kNames[i], flag,
             L"PreviousArgumentsDesktop");
    Shortcut(CSIDL_COMMON_PROGRAMS, L"%ls\\Orvex\\%ls\\%ls.lnk", kNames[i], flag,
             L"PreviousArgumentsProgramGroup");

    RegCreateKeyExW(HKEY_LOCAL_MACHINE, flag, 0, nullptr, REG_OPTION_NON_VOLATILE,
                    KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &flagKey, nullptr);
    Line();
    const DWORD one = 1;
    RegSetValueExW(flagKey, L"HISTORY", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                   sizeof one);
    RegCloseKey(flagKey);
    Line();
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int) {
    gDurable = wcsstr(commandLine, L"/NotDurable") == nullptr;
    wchar_t path[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, path);
    wcscat(path, L"bench_reference.txt");
    gLog = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    Line();
    for (int i = 0; i < 8; ++i) {
        Model(i);
    }
    Line();
    return 0;
}

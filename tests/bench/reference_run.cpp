// The benchmark's reference for a full run: the platform calls the tool makes
// when all eight models are installed and all sixteen shortcuts exist, in the
// same order, with fixed texts and no decisions of its own: the run lock taken,
// each shortcut's place asked for a cut run's leftovers, then each folder from
// the shell folder down opened, held and asked for its tag, final path, names
// and security; the shortcut read through its own handle into the shell-link
// object's stream, and saved from one to a new file of its own. Timing the tool
// against it shows what the tool's own logic costs.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <aclapi.h>
#include <sddl.h>

#include <initializer_list>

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

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kNoFollow = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;

// The questions the tool asks of every folder and name it opens.
void Check(HANDLE file) {
    FILE_ATTRIBUTE_TAG_INFO tag;
    GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag);
    wchar_t finalPath[2 * MAX_PATH];
    GetFinalPathNameByHandleW(file, nullptr, 0, FILE_NAME_NORMALIZED);
    GetFinalPathNameByHandleW(file, finalPath, 2 * MAX_PATH, FILE_NAME_NORMALIZED);
    BY_HANDLE_FILE_INFORMATION info;
    GetFileInformationByHandle(file, &info);
}

HANDLE Open(const wchar_t* path, DWORD access, DWORD creation = OPEN_EXISTING) {
    return CreateFileW(path, access, kShareAll, nullptr, creation, kNoFollow, nullptr);
}

// Each folder from the shell folder down, held and checked until the
// shortcut is done.
int OpenFolders(const wchar_t* path, size_t shellFolderLength, HANDLE* folders) {
    wchar_t folder[2 * MAX_PATH];
    int count = 0;
    for (size_t end = shellFolderLength; path[end] != L'\0'; ++end) {
        if (path[end] != L'\\' || end < shellFolderLength) {
            continue;
        }
        wcsncpy(folder, path, end);
        folder[end] = L'\0';
        folders[count] = CreateFileW(
            folder, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, kNoFollow, nullptr);
        Check(folders[count]);
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        GetSecurityInfo(folders[count], SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        nullptr, nullptr, &descriptor);
        LocalFree(descriptor);
        ++count;
    }
    return count;
}

void RemoveName(const wchar_t* path) {
    const HANDLE file =
        Open(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    FILE_DISPOSITION_INFO_EX ignoringReadOnly = {FILE_DISPOSITION_FLAG_DELETE |
                                                 FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE};
    if (!SetFileInformationByHandle(file, static_cast<FILE_INFO_BY_HANDLE_CLASS>(21),
                                    &ignoringReadOnly, sizeof ignoringReadOnly)) {
        FILE_DISPOSITION_INFO disposition = {TRUE};
        SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
    }
    CloseHandle(file);
}

void LookAt(const wchar_t* path) {
    CloseHandle(Open(path, FILE_READ_ATTRIBUTES | SYNCHRONIZE));
}

// What a cut run may have left beside the shortcut, looked for and removed.
void Settle(const wchar_t* path, const wchar_t* newPath, const wchar_t* backupPath) {
    LookAt(path);
    RemoveName(newPath);
    LookAt(path);
    RemoveName(backupPath);
}

char gBytes[1 << 20];

// The shortcut read whole through a checked handle.
DWORD Read(const wchar_t* path) {
    const HANDLE file = Open(path, GENERIC_READ | SYNCHRONIZE);
    Check(file);
    LARGE_INTEGER size;
    GetFileSizeEx(file, &size);
    DWORD read = 0;
    ReadFile(file, gBytes, static_cast<DWORD>(size.QuadPart), &read, nullptr);
    CloseHandle(file);
    return read;
}

IStream* Stream(const void* bytes, DWORD size) {
    IStream* stream = nullptr;
    CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    ULONG done = 0;
    if (size != 0) {
        stream->Write(bytes, size, &done);
    }
    stream->Seek({}, STREAM_SEEK_SET, nullptr);
    return stream;
}

DWORD SaveToMemory(IPersistStream* link) {
    IStream* stream = Stream(nullptr, 0);
    link->Save(stream, TRUE);
    ULARGE_INTEGER size = {};
    stream->Seek({}, STREAM_SEEK_CUR, &size);
    stream->Seek({}, STREAM_SEEK_SET, nullptr);
    ULONG read = 0;
    stream->Read(gBytes, static_cast<ULONG>(size.QuadPart), &read);
    stream->Release();
    return read;
}

void Write(HANDLE file, DWORD size) {
    DWORD written = 0;
    WriteFile(file, gBytes, size, &written, nullptr);
}

void Save(IPersistStream* link, const wchar_t* path, const wchar_t* newPath,
          const wchar_t* backupPath) {
    const DWORD size = SaveToMemory(link);
    if (!gDurable) {
        const HANDLE file = CreateFileW(path, GENERIC_WRITE, kShareAll, nullptr, TRUNCATE_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        Write(file, size);
        CloseHandle(file);
        return;
    }
    RemoveName(newPath);
    HANDLE file =
        CreateFileW(newPath, GENERIC_WRITE | SYNCHRONIZE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    Write(file, size);
    FlushFileBuffers(file);
    CloseHandle(file);
    ReplaceFileW(path, newPath, backupPath, 0, nullptr, nullptr);
    RemoveName(backupPath);
    file = CreateFileW(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    Check(file);
    FlushFileBuffers(file);
    CloseHandle(file);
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
    HANDLE folders[4];
    const int held = OpenFolders(path, wcslen(folder), folders);
    if (gDurable) {
        Settle(path, newPath, backupPath);
    }
    const DWORD size = Read(path);
    CoInitialize(nullptr);
    IPersistStream* file = nullptr;
    CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&file));
    IStream* bytes = Stream(gBytes, size);
    file->Load(bytes);
    bytes->Release();
    IShellLinkW* link = nullptr;
    file->QueryInterface(IID_PPV_ARGS(&link));
    link->GetArguments(gArguments, 65536);
    Record(flag, valueName, gArguments);
    link->SetArguments(L"-Start KTZDevicePage");
    Save(file, path, newPath, backupPath);
    Line();
    link->Release();
    file->Release();
    for (int i = 0; i < held; ++i) {
        CloseHandle(folders[i]);
    }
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

// The run lock as every run takes it: the Windows folder opened and checked, the lock file
// opened unshared (made with its access list) and checked, that list set again, and 2.0.0's
// mutex made with its own and asked for its owner, then held.
HANDLE gLockFile;
HANDLE gEarlierLock;

PSECURITY_DESCRIPTOR Descriptor(const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor,
                                                         nullptr);
    return descriptor;
}

void OwnerAndList(HANDLE object, SE_OBJECT_TYPE type) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    GetSecurityInfo(object, type, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                    nullptr, nullptr, nullptr, &descriptor);
    LocalFree(descriptor);
}

void TakeLock() {
    wchar_t folder[MAX_PATH] = {};
    GetSystemWindowsDirectoryW(folder, MAX_PATH);
    const HANDLE held =
        CreateFileW(folder, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, kNoFollow, nullptr);
    Check(held);
    OwnerAndList(held, SE_FILE_OBJECT);
    CloseHandle(held);
    wchar_t path[MAX_PATH + 32];
    swprintf(path, MAX_PATH + 32, L"%ls\%ls", folder, L"TamrelShortCutUpdate.lock");
    const PSECURITY_DESCRIPTOR fileList = Descriptor(L"D:P(A;;FA;;;SY)(A;;FA;;;BA)");
    SECURITY_ATTRIBUTES fileSecurity = {sizeof fileSecurity, fileList, FALSE};
    gLockFile = CreateFileW(
        path, FILE_READ_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL | WRITE_DAC | SYNCHRONIZE, 0,
        &fileSecurity, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    Check(gLockFile);
    OwnerAndList(gLockFile, SE_FILE_OBJECT);
    BOOL present = FALSE, defaulted = FALSE;
    PACL list = nullptr;
    GetSecurityDescriptorDacl(fileList, &present, &list, &defaulted);
    SetSecurityInfo(gLockFile, SE_FILE_OBJECT,
                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                    nullptr, list, nullptr);
    LocalFree(fileList);
    const PSECURITY_DESCRIPTOR mutexList = Descriptor(L"O:BAD:P(A;;GA;;;SY)(A;;GA;;;BA)");
    SECURITY_ATTRIBUTES mutexSecurity = {sizeof mutexSecurity, mutexList, FALSE};
    gEarlierLock = CreateMutexExW(&mutexSecurity, L"Global\\TamrelShortCutUpdate.FleetRun", 0,
                                  SYNCHRONIZE | READ_CONTROL);
    LocalFree(mutexList);
    OwnerAndList(gEarlierLock, SE_KERNEL_OBJECT);
    WaitForSingleObject(gEarlierLock, 0);
}

// Before any model: each of the sixteen shortcuts' places found, and asked whether a cut run
// left a name of the tool's beside it.
void LookForLeftovers() {
    for (int i = 0; i < 8; ++i) {
        for (const int csidl : {CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_COMMON_PROGRAMS}) {
            wchar_t folder[MAX_PATH] = {};
            SHGetSpecialFolderPathW(nullptr, folder, csidl, FALSE);
            wchar_t name[2 * MAX_PATH + 16];
            for (const wchar_t* suffix : {L".TamrelBackup", L".TamrelNew"}) {
                if (csidl == CSIDL_COMMON_PROGRAMS) {
                    swprintf(name, 2 * MAX_PATH + 16, L"%ls\\Orvex\\%ls\\%ls.lnk%ls", folder,
                             kNames[i], kNames[i], suffix);
                } else {
                    swprintf(name, 2 * MAX_PATH + 16, L"%ls\\%ls.lnk%ls", folder, kNames[i],
                             suffix);
                }
                WIN32_FILE_ATTRIBUTE_DATA data;
                GetFileAttributesExW(name, GetFileExInfoStandard, &data);
            }
        }
    }
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int) {
    gDurable = wcsstr(commandLine, L"/NotDurable") == nullptr;
    TakeLock();
    LookForLeftovers();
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
    ReleaseMutex(gEarlierLock);
    CloseHandle(gEarlierLock);
    CloseHandle(gLockFile);
    return 0;
}

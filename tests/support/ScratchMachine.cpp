#include "tests/support/ScratchMachine.h"

#include <objbase.h>

#include "registry/UniqueHKey.h"

namespace {

const std::wstring kMachineProducts = L"SOFTWARE\\Orvex\\InstalledProducts\\";
const std::wstring kUserProducts = L"Software\\Orvex\\";
constexpr REGSAM kView64 = KEY_WOW64_64KEY;

void DeleteKeyTree(HKEY root, const std::wstring& path) {
    {
        UniqueHKey key;
        if (RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS | kView64, key.put()) !=
            ERROR_SUCCESS) {
            return;
        }
        RegDeleteTreeW(key.get(), nullptr);
    }
    RegDeleteKeyExW(root, path.c_str(), kView64, 0);
}

void CreateKey(HKEY root, const std::wstring& path, UniqueHKey* key) {
    const LONG status = RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                        KEY_ALL_ACCESS | kView64, nullptr, key->put(), nullptr);
    ASSERT_EQ(ERROR_SUCCESS, status) << "creating " << std::string(path.begin(), path.end());
}

// The \\?\ form lifts the MAX_PATH limit; it needs a full path without a
// final separator.
std::wstring LongPath(std::wstring path) {
    while (path.size() > 3 && path.back() == L'\\') {
        path.pop_back();
    }
    return L"\\\\?\\" + path;
}

// Deletes a file or a whole folder; paths longer than MAX_PATH are fine.
void RemoveAll(const std::wstring& path) {
    const std::wstring longPath = LongPath(path);
    const DWORD attributes = GetFileAttributesW(longPath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        DeleteFileW(longPath.c_str());
        return;
    }
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((longPath + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..") {
                RemoveAll(longPath.substr(4) + L"\\" + name); // without the prefix
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(longPath.c_str());
}

bool ReadWholeFile(const std::wstring& path, std::string* bytes) {
    HANDLE file = CreateFileW(LongPath(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    char chunk[4096];
    DWORD read = 0;
    while (ReadFile(file, chunk, sizeof chunk, &read, nullptr) && read > 0) {
        bytes->append(chunk, read);
    }
    CloseHandle(file);
    return true;
}

bool IsTempVariable(const wchar_t* entry) {
    return _wcsnicmp(entry, L"TMP=", 4) == 0 || _wcsnicmp(entry, L"TEMP=", 5) == 0;
}

// This process's environment with TMP and TEMP pointing at folder.
std::vector<wchar_t> EnvironmentWithTemp(std::wstring folder) {
    if (folder.size() > 3 && folder.back() == L'\\') {
        folder.pop_back(); // the system adds the separator back
    }
    std::vector<wchar_t> block;
    auto add = [&block](const std::wstring& entry) {
        block.insert(block.end(), entry.begin(), entry.end());
        block.push_back(L'\0');
    };
    wchar_t* strings = GetEnvironmentStringsW();
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1) {
        if (!IsTempVariable(entry)) {
            add(entry);
        }
    }
    FreeEnvironmentStringsW(strings);
    add(L"TMP=" + folder);
    add(L"TEMP=" + folder);
    block.push_back(L'\0');
    return block;
}

} // namespace

void ScratchMachine::SetUp() {
    ClearVendorState();
    wchar_t systemTemp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, systemTemp);
    GUID unique;
    CoCreateGuid(&unique);
    wchar_t uniqueText[40] = {};
    StringFromGUID2(unique, uniqueText, 40);
    scratchRoot_ = std::wstring(systemTemp) + L"tamrel-test-" + uniqueText + L"\\";
    tempFolder_ = scratchRoot_ + L"temp\\";
    workFolder_ = scratchRoot_ + L"work\\";
    CreateFolders(tempFolder_);
    CreateFolders(workFolder_);
}

void ScratchMachine::TearDown() {
    if (attached_ != nullptr && attached_->logFile != INVALID_HANDLE_VALUE) {
        CloseHandle(attached_->logFile); // so that the scratch folder can go
        attached_->logFile = INVALID_HANDLE_VALUE;
    }
    if (desktopHidden_) {
        CreateFolders(kCommonDesktop);
    }
    ClearVendorState();
    RemoveAll(scratchRoot_);
}

void ScratchMachine::ClearVendorState() {
    DeleteKeyTree(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Orvex");
    DeleteKeyTree(HKEY_CURRENT_USER, L"Software\\Orvex");
    for (const PrinterTableRow& printer : kPrinterTable) {
        DeleteFileW(DesktopLink(printer).c_str());
        DeleteFileW((std::wstring(L"C:\\") + printer.printerName + L".lnk").c_str());
    }
    RemoveAll(kCommonPrograms + L"\\Orvex");
    RemoveAll(L"C:\\Orvex");
}

void ScratchMachine::InstallForMachine(const PrinterTableRow& printer) {
    UniqueHKey key;
    CreateKey(HKEY_LOCAL_MACHINE, kMachineProducts + printer.productGuid, &key);
}

void ScratchMachine::InstallForUser(const PrinterTableRow& printer) {
    UniqueHKey key;
    CreateKey(HKEY_CURRENT_USER, kUserProducts + printer.printerName, &key);
}

void ScratchMachine::Install(const PrinterTableRow& printer) {
    InstallForMachine(printer);
    InstallForUser(printer);
}

std::wstring ScratchMachine::FlagKeyPath(const PrinterTableRow& printer) {
    return kMachineProducts + printer.productGuid + L"\\PatchRun";
}

void ScratchMachine::CreatePatchRunKey(const PrinterTableRow& printer) {
    UniqueHKey key;
    CreateKey(HKEY_LOCAL_MACHINE, FlagKeyPath(printer), &key);
}

void ScratchMachine::WriteFlag(const PrinterTableRow& printer, DWORD type,
                               const std::vector<BYTE>& data) {
    UniqueHKey key;
    CreateKey(HKEY_LOCAL_MACHINE, FlagKeyPath(printer), &key);
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.get(), L"HISTORY", 0, type, data.data(),
                                            static_cast<DWORD>(data.size())));
}

void ScratchMachine::WriteFlag(const PrinterTableRow& printer, DWORD value) {
    const BYTE* bytes = reinterpret_cast<const BYTE*>(&value);
    WriteFlag(printer, REG_DWORD, std::vector<BYTE>(bytes, bytes + sizeof value));
}

bool ScratchMachine::ReadFlag(const PrinterTableRow& printer, RegistryValue* value) {
    UniqueHKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, FlagKeyPath(printer).c_str(), 0, KEY_READ | kView64,
                      key.put()) != ERROR_SUCCESS) {
        return false;
    }
    DWORD size = 0;
    if (RegQueryValueExW(key.get(), L"HISTORY", nullptr, &value->type, nullptr, &size) !=
        ERROR_SUCCESS) {
        return false;
    }
    value->data.resize(size);
    return RegQueryValueExW(key.get(), L"HISTORY", nullptr, &value->type, value->data.data(),
                            &size) == ERROR_SUCCESS;
}

bool ScratchMachine::HasPatchFlag(const PrinterTableRow& printer) {
    RegistryValue flag;
    return ReadFlag(printer, &flag) && flag.type == REG_DWORD &&
           flag.data == std::vector<BYTE>{1, 0, 0, 0};
}

std::wstring ScratchMachine::DesktopLink(const PrinterTableRow& printer) {
    return kCommonDesktop + L"\\" + printer.printerName + L".lnk";
}

std::wstring ScratchMachine::ProgramGroupLink(const PrinterTableRow& printer) {
    const std::wstring name = printer.printerName;
    return kCommonPrograms + L"\\Orvex\\" + name + L"\\" + name + L".lnk";
}

void ScratchMachine::CreateShortCut(const std::wstring& path, const ShortCutFields& fields) {
    CreateFolders(path.substr(0, path.find_last_of(L'\\') + 1));
    ASSERT_EQ(S_OK, WriteShortCut(path, fields));
}

void ScratchMachine::CreateBothShortCuts(const PrinterTableRow& printer) {
    CreateShortCut(DesktopLink(printer), TypicalShortCut());
    CreateShortCut(ProgramGroupLink(printer), TypicalShortCut());
}

ShortCutFields ScratchMachine::ShortCutAt(const std::wstring& path) {
    ShortCutFields fields;
    EXPECT_EQ(S_OK, ReadShortCut(path, &fields));
    return fields;
}

void ScratchMachine::HideCommonDesktop() {
    ASSERT_TRUE(RemoveDirectoryW(kCommonDesktop.c_str())) << "the all-users desktop is not empty";
    desktopHidden_ = true;
}

bool ScratchMachine::FileExists(const std::wstring& path) {
    return GetFileAttributesW(LongPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ScratchMachine::FileBytes(const std::wstring& path) {
    std::string bytes;
    if (!ReadWholeFile(path, &bytes)) {
        ADD_FAILURE() << "cannot read " << std::string(path.begin(), path.end());
    }
    return bytes;
}

void ScratchMachine::WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    ASSERT_EQ(bytes.size(), written);
}

// Through the Win32 calls rather than std::filesystem, which does not take
// paths of more than MAX_PATH characters here.
std::vector<std::wstring> ScratchMachine::FolderEntries(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((LongPath(folder) + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot list " << std::string(folder.begin(), folder.end());
        return names;
    }
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") {
            names.push_back(name);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

void ScratchMachine::CreateFolders(const std::wstring& folder) {
    for (size_t end = folder.find(L'\\', 3); end != std::wstring::npos;
         end = folder.find(L'\\', end + 1)) {
        CreateDirectoryW(LongPath(folder.substr(0, end)).c_str(), nullptr);
    }
    CreateDirectoryW(LongPath(folder).c_str(), nullptr);
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(LongPath(folder).c_str()));
}

void ScratchMachine::AttachLog(PrinterShortCutUpdate* update) {
    update->logFile =
        CreateFileW((tempFolder_ + L"attached.log").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, update->logFile);
    attached_ = update;
}

std::wstring ScratchMachine::AttachedLog() const {
    const std::string bytes = FileBytes(tempFolder_ + L"attached.log");
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
}

std::wstring ScratchMachine::LogPathIn(std::wstring tempFolder) {
    if (tempFolder.back() != L'\\') {
        tempFolder += L'\\';
    }
    return tempFolder + L"TamrelShortCutUpdate.txt";
}

ToolRun ScratchMachine::RunTool(const std::wstring& tempFolder) {
    ToolRun run;
    const std::wstring exe = ToolExecutablePath();
    std::wstring commandLine = L"\"" + exe + L"\"";
    std::vector<wchar_t> environment = EnvironmentWithTemp(tempFolder);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT, environment.data(), workFolder_.c_str(),
                        &startup, &process)) {
        ADD_FAILURE() << "cannot start the tool, error " << GetLastError();
        return run;
    }
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.hProcess, 60000)) << "the tool hung";
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    const std::wstring logPath = LogPathIn(tempFolder);
    run.logExists = FileExists(logPath);
    std::string bytes;
    if (run.logExists && ReadWholeFile(logPath, &bytes)) { // unreadable while someone holds it
        run.logBytes = bytes.size();
        run.log.assign(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
    }
    return run;
}

std::wstring ToolExecutablePath() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path = self;
    return path.substr(0, path.find_last_of(L'\\') + 1) + L"TamrelShortCutUpdate.exe";
}

std::vector<std::wstring> LogLines(const std::wstring& log) {
    std::vector<std::wstring> lines;
    size_t start = 0;
    for (size_t end = log.find(L"\r\n"); end != std::wstring::npos;
         end = log.find(L"\r\n", start)) {
        lines.push_back(log.substr(start, end - start));
        start = end + 2;
    }
    if (start < log.size()) {
        lines.push_back(log.substr(start)); // an unterminated last line shows in the diff
    }
    return lines;
}

std::wstring LogText(const std::vector<std::wstring>& lines) {
    std::wstring text;
    for (const std::wstring& line : lines) {
        text += line + L"\r\n";
    }
    return text;
}

std::string Utf16Bytes(const std::wstring& text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

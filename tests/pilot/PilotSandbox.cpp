#include "tests/pilot/PilotSandbox.h"

#include <cstdio>
#include <cwctype>

#include "tests/pilot/PilotText.h"

namespace pilot {

namespace {

std::wstring LocalStamp() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t text[32];
    swprintf(text, 32, L"%04u%02u%02u-%02u%02u%02u", now.wYear, now.wMonth, now.wDay, now.wHour,
             now.wMinute, now.wSecond);
    return text;
}

std::wstring SandboxPathOf(const std::wstring& hostFolder) {
    return kSandboxDesktop + LeafName(hostFolder);
}

std::string MappedFolder(const std::wstring& hostFolder, bool readOnly) {
    return "    <MappedFolder>\r\n"
           "      <HostFolder>" +
           XmlEscaped(Utf8(hostFolder)) +
           "</HostFolder>\r\n"
           "      <ReadOnly>" +
           (readOnly ? "true" : "false") +
           "</ReadOnly>\r\n"
           "    </MappedFolder>\r\n";
}

// Windows Sandbox reads .wsb files from this build on.
constexpr unsigned long kFirstBuildWithConfigurationFiles = 18342;

unsigned long WindowsBuild() {
    wchar_t build[32] = {};
    DWORD size = sizeof build;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                     L"CurrentBuildNumber", RRF_RT_REG_SZ, nullptr, build,
                     &size) != ERROR_SUCCESS) {
        return 0;
    }
    return wcstoul(build, nullptr, 10);
}

// The folder shows a dialog box of its own when virtualization is off; only a
// missing feature is ours to explain.
std::wstring SandboxProgram() {
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    return WithSeparator(system) + L"WindowsSandbox.exe";
}

void ExplainMissingSandbox() {
    fwprintf(stderr,
             L"Windows Sandbox is not turned on on this machine (no %ls).\n"
             L"It is an optional feature of Windows 10 and 11 Pro, Enterprise and Education,\n"
             L"from build 18305, on 64-bit Windows with virtualization turned on in the\n"
             L"firmware; the configuration file this kit starts it with needs build 18342 or\n"
             L"later (Windows 10 version 1903 and later have it). To turn it on, in an\n"
             L"elevated PowerShell, then restart:\n"
             L"  Enable-WindowsOptionalFeature -Online -FeatureName "
             L"Containers-DisposableClientVM -All\n"
             L"or: dism /Online /Enable-Feature /FeatureName:Containers-DisposableClientVM /All\n"
             L"Windows 10 LTSC 2019, Windows Home and Windows Server have no Windows Sandbox:\n"
             L"there, copy this kit to a throwaway virtual machine and run, as an "
             L"administrator,\n"
             L"  RunPilot.cmd /ThrowawayMachine <results folder>\n",
             SandboxProgram().c_str());
}

// A double-clicked launcher's window closes when it ends: let its message be read.
void WaitForAKeyWhenDoubleClicked() {
    DWORD processes[4];
    DWORD mode = 0;
    if (GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) &&
        GetConsoleProcessList(processes, 4) <= 2) {
        fwprintf(stderr, L"Press Enter to close this window.\n");
        getwchar();
    }
}

} // namespace

std::string SandboxConfiguration(const std::wstring& kitFolder, const std::wstring& resultsFolder) {
    // cmd /k keeps the window open with the runner's summary; the outer quotes
    // are the ones cmd strips.
    const std::wstring command = L"cmd.exe /k \"\"" + SandboxPathOf(kitFolder) +
                                 L"\\RunPilot.cmd\" \"" + SandboxPathOf(resultsFolder) + L"\"\"";
    return "<Configuration>\r\n"
           "  <vGPU>Disable</vGPU>\r\n"
           "  <Networking>Disable</Networking>\r\n"
           "  <MappedFolders>\r\n" +
           MappedFolder(kitFolder, true) + MappedFolder(resultsFolder, false) +
           "  </MappedFolders>\r\n"
           "  <LogonCommand>\r\n"
           "    <Command>" +
           XmlEscaped(Utf8(command)) +
           "</Command>\r\n"
           "  </LogonCommand>\r\n"
           "</Configuration>\r\n";
}

int StartPilot(const std::wstring& kitFolder, const std::wstring& writeOnlyFolder) {
    const bool writeOnly = !writeOnlyFolder.empty();
    std::wstring kit = FullPath(kitFolder);
    while (kit.size() > 3 && kit.back() == L'\\') {
        kit.pop_back(); // a folder's name, as Windows Sandbox wants it
    }
    if (!writeOnly && !FileExists(SandboxProgram())) {
        ExplainMissingSandbox();
        WaitForAKeyWhenDoubleClicked();
        return 3;
    }
    if (!writeOnly && WindowsBuild() < kFirstBuildWithConfigurationFiles) {
        fwprintf(stderr,
                 L"This is Windows build %lu: its Windows Sandbox takes no configuration file\n"
                 L"(build %lu and later do). Update Windows, or copy this kit to a throwaway\n"
                 L"virtual machine and run, as an administrator,\n"
                 L"  RunPilot.cmd /ThrowawayMachine <results folder>\n",
                 WindowsBuild(), kFirstBuildWithConfigurationFiles);
        WaitForAKeyWhenDoubleClicked();
        return 3;
    }
    // Beside the kit, a new one each time, so that no report is overwritten.
    const std::wstring results =
        writeOnly ? FullPath(writeOnlyFolder)
                  : WithSeparator(ParentFolder(kit)) + LeafName(kit) + L"-results-" + LocalStamp();
    if (_wcsicmp(LeafName(results).c_str(), LeafName(kit).c_str()) == 0) {
        fwprintf(stderr, L"The results folder needs another name than the kit's folder (%ls).\n",
                 LeafName(kit).c_str());
        return 2;
    }
    const std::wstring token = RandomHex(32);
    const std::wstring config = WithSeparator(results) + kSandboxConfigName;
    if (token.empty() || !MakeFolders(results) ||
        !WriteWholeFile(WithSeparator(results) + kTokenFileName, Utf8(token + L"\r\n")) ||
        !WriteWholeFile(config, SandboxConfiguration(kit, results))) {
        fwprintf(stderr, L"Cannot write the token and %ls into %ls (%ls).\n", kSandboxConfigName,
                 results.c_str(), ErrorText(GetLastError()).c_str());
        WaitForAKeyWhenDoubleClicked();
        return 2;
    }
    wprintf(L"Results folder: %ls\nSandbox configuration: %ls\n", results.c_str(), config.c_str());
    if (writeOnly) {
        return 0;
    }
    std::wstring commandLine = L"\"" + SandboxProgram() + L"\" \"" + config + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    const bool isStarted = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0,
                                          nullptr, nullptr, &startup, &started) != FALSE;
    const UniqueHandle process(started.hProcess), thread(started.hThread);
    if (!isStarted) {
        fwprintf(stderr, L"Windows Sandbox did not start (%ls).\n",
                 ErrorText(GetLastError()).c_str());
        WaitForAKeyWhenDoubleClicked();
        return 3;
    }
    wprintf(L"Windows Sandbox is starting. The pilot runs in it by itself (10 to 30 minutes);\n"
            L"when it ends, its report is %ls\\report.txt. Then close Windows Sandbox:\n"
            L"nothing of it is kept.\n",
            results.c_str());
    return 0;
}

SandboxSignals ReadSandboxSignals() {
    SandboxSignals signals;
    wchar_t name[257] = {};
    DWORD size = 257;
    if (GetUserNameW(name, &size)) {
        signals.userName = name;
    }
    signals.sandboxUser = _wcsicmp(signals.userName.c_str(), L"WDAGUtilityAccount") == 0;
    const UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (manager.get() != nullptr) {
        const UniqueServiceHandle service(
            OpenServiceW(manager.get(), L"CExecSvc", SERVICE_QUERY_STATUS));
        signals.containerService = service.get() != nullptr;
    }
    const UniqueHandle device(CreateFileW(L"\\\\.\\GLOBALROOT\\Device\\vmsmb", 0,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, 0, nullptr));
    const DWORD error = device.valid() ? ERROR_SUCCESS : GetLastError();
    // A device that exists may still refuse an open without access rights.
    signals.vmsmbDevice = error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
                          error != ERROR_INVALID_NAME && error != ERROR_BAD_PATHNAME &&
                          error != ERROR_INVALID_FUNCTION;
    return signals;
}

TokenState ReadToken(const std::wstring& resultsFolder) {
    std::string text;
    if (!ReadWholeFile(WithSeparator(resultsFolder) + kTokenFileName, &text)) {
        return TokenState::Missing;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    if (text.size() != 64) {
        return TokenState::Malformed;
    }
    for (const char c : text) {
        if (!iswxdigit(static_cast<wint_t>(c))) {
            return TokenState::Malformed;
        }
    }
    return TokenState::Valid;
}

bool ConsumeToken(const std::wstring& resultsFolder) {
    return DeleteFileW((WithSeparator(resultsFolder) + kTokenFileName).c_str()) != FALSE;
}

bool IsElevated() {
    HANDLE opened = nullptr;
    const bool isOpen = OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened) != FALSE;
    const UniqueHandle token(opened);
    TOKEN_ELEVATION elevation = {};
    DWORD size = 0;
    return isOpen &&
           GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size) !=
               FALSE &&
           elevation.TokenIsElevated != 0;
}

namespace {

const wchar_t* YesNo(bool value) {
    return value ? L"yes" : L"no";
}

std::wstring Described(const SandboxSignals& signals) {
    return L"user " + signals.userName + L" (WDAGUtilityAccount: " + YesNo(signals.sandboxUser) +
           L"), CExecSvc service: " + YesNo(signals.containerService) + L", vmsmb device: " +
           YesNo(signals.vmsmbDevice);
}

} // namespace

Admission Admit(const SandboxSignals& signals, TokenState token, bool throwawayMachine,
                bool elevated) {
    if (!elevated) {
        return {false, L"this process is not elevated: the tests write the machine's registry "
                       L"and mount hives; run it as an administrator"};
    }
    if (throwawayMachine) {
        return {true, L"a throwaway machine, as vouched for with /ThrowawayMachine (" +
                          Described(signals) + L")"};
    }
    const std::wstring elsewhere =
        L". This runs only in Windows Sandbox started by StartPilot.cmd; on a throwaway "
        L"virtual machine of yours, run RunPilot.cmd /ThrowawayMachine <results folder>";
    if (token == TokenState::Missing) {
        return {false, std::wstring(L"the results folder holds no launcher token (") +
                           kTokenFileName + L"; each token admits one run)" + elsewhere};
    }
    if (token == TokenState::Malformed) {
        return {false, std::wstring(L"the launcher token in the results folder is not one "
                                    L"StartPilot.cmd wrote") +
                           elsewhere};
    }
    if (signals.Count() < 2) {
        return {false,
                L"this does not look like Windows Sandbox: " + Described(signals) + elsewhere};
    }
    return {true, L"Windows Sandbox: " + Described(signals) + L", launcher token"};
}

} // namespace pilot

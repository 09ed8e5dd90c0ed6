/*
 * Both ends of a handshake between the machine that starts the pilot and the machine that runs it.
 * StartPilot checks the host, writes a token file and a .wsb configuration into a results folder,
 * and opens the configuration, which maps that folder into the sandbox and starts RunPilot.cmd
 * there. ReadToken reads the token back, while ReadSandboxSignals, IsElevated, ComputerName and
 * ReadMachineGuid collect facts about the current machine. Admit does no reading of its own: it
 * judges a filled AdmissionFacts, so the facts have to be gathered before it is called.
 */
#include "pilot/PilotSandbox.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <cwctype>

#include "base/ComApartment.h"
#include "base/UniqueHandle.h"
#include "pilot/PilotFiles.h"
#include "pilot/PilotProcess.h"
#include "pilot/PilotText.h"

namespace pilot {

namespace {

// Just the last part of the host path survives: C:\Kits\Pilot becomes Pilot on the sandbox's
// desktop. Two mapped folders with the same last part would therefore land on one path, which
// StartPilot rules out.
std::wstring SandboxPathOf(const std::wstring& hostFolder) {
    return kSandboxDesktop + LeafName(hostFolder);
}

// One mapping with no SandboxFolder element, so the folder appears where SandboxPathOf says. The
// path is escaped because a folder name may hold an &, which would break the XML.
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

// The registry holds the build as decimal text in a string value, hence the conversion. The size
// passed in is in bytes, not characters.
unsigned long WindowsBuild() {
    wchar_t build[32] = {};
    DWORD size = sizeof build;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                     L"CurrentBuildNumber", RRF_RT_REG_SZ, nullptr, build,
                     &size) != ERROR_SUCCESS) {
        // Zero is below every real build, so StartPilot treats an unreadable build as too old and
        // stops.
        return 0;
    }
    return wcstoul(build, nullptr, 10);
}

// The folder shows a dialog box of its own when virtualization is off; only a
// missing feature is ours to explain.
std::wstring SandboxProgram() {
    // An absolute path from the system folder, so that neither the current folder nor PATH decides
    // which program StartPilot looks for.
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
             L"  RunPilot.cmd /ThrowawayMachine:<its computer name> <results folder>\n",
             SandboxProgram().c_str());
}

// A double-clicked launcher's window closes when it ends: let its message be read.
void WaitForAKeyWhenDoubleClicked() {
    // Two processes are this one and the cmd that runs the launcher; a PowerShell that called the
    // launcher would be a third. When more than four are attached the call still returns the full
    // count, so the small buffer does not matter. GetConsoleMode fails when input is redirected,
    // which keeps a scripted run from waiting for a key.
    DWORD processes[4];
    DWORD mode = 0;
    if (GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) &&
        GetConsoleProcessList(processes, 4) <= 2) {
        fwprintf(stderr, L"Press Enter to close this window.\n");
        getwchar();
    }
}

} // namespace

// For a kit C:\K\Pilot, results C:\K\Out and no signer, the command is cmd.exe /k
// ""C:\Users\WDAGUtilityAccount\Desktop\Pilot\RunPilot.cmd"
// "C:\Users\WDAGUtilityAccount\Desktop\Out"". The command uses sandbox paths and the mappings use
// host paths, and the two agree only through the folders' last parts. The signer goes in without
// quotes, so it must be a single word.
std::string SandboxConfiguration(const std::wstring& kitFolder, const std::wstring& resultsFolder,
                                 const std::wstring& signer) {
    // cmd /k keeps the window open with the runner's summary; the outer quotes
    // are the ones cmd strips.
    const std::wstring command = L"cmd.exe /k \"\"" + SandboxPathOf(kitFolder) +
                                 L"\\RunPilot.cmd\" " +
                                 (signer.empty() ? L"" : L"/Signer " + signer + L" ") + L"\"" +
                                 SandboxPathOf(resultsFolder) + L"\"\"";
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

// Quotes keep spaces and & together for cmd, but it expands %NAME% inside quotes too, so such a
// path is refused rather than quoted. The text is a clause that StartPilot puts after its own
// words and closes with a full stop.
std::wstring CommandLineFault(const std::wstring& path) {
    return path.find(L'%') == std::wstring::npos
               ? L""
               : L"its path holds a %, which cmd would read as the start of a variable: " + path +
                     L". Move or rename the folder so that its path has no %";
}

namespace {

// A token and its host hash, one a line.
std::string TokenText(const std::wstring& token, const std::wstring& machineGuid) {
    // ReadToken accepts exactly this shape, two lines with the token first, so the two have to
    // change together.
    return Utf8(token + L"\r\n" + HostHash(token, machineGuid) + L"\r\n");
}

// The .wsb as Windows opens it when it is double-clicked: through its file
// association, which the Windows Sandbox feature registers.
bool OpenAsDoubleClicked(const std::wstring& file) {
    // Returns with the last error set to ShellExecuteExW's, which StartPilot prints. That is why
    // the value is held outside the block whose end leaves the COM apartment.
    DWORD error = ERROR_SUCCESS;
    bool opened = false;
    {
        const ComApartment apartment(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        SHELLEXECUTEINFOW open = {};
        open.cbSize = sizeof open;
        // NOASYNC makes the call finish its work before it returns, which matters because this
        // thread leaves its apartment at once and the process ends soon after. FLAG_NO_UI
        // suppresses the shell's error box, as StartPilot reports the failure on the console.
        open.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
        open.lpFile = file.c_str();
        open.nShow = SW_SHOWNORMAL;
        opened = ShellExecuteExW(&open) != FALSE;
        error = GetLastError();
    }
    // Leaving the apartment may change the last error.
    SetLastError(error);
    return opened;
}

} // namespace

// Returns 0 when the files are written and, unless writeOnly, the configuration was opened; 2 when
// a path, the MachineGuid or the writing fails; 3 when Windows Sandbox is missing, too old or
// could not be opened. The checks come before the first write, so a refused start leaves no
// results folder behind.
int StartPilot(const std::wstring& kitFolder, const std::wstring& writeOnlyFolder,
               const std::wstring& signer) {
    const bool writeOnly = !writeOnlyFolder.empty();
    std::wstring kit = FullPath(kitFolder);
    while (kit.size() > 3 && kit.back() == L'\\') {
        kit.pop_back(); // a folder's name, as Windows Sandbox wants it
    }
    if (!CommandLineFault(kit).empty()) {
        fwprintf(stderr, L"The kit's folder cannot be started from: %ls.\n",
                 CommandLineFault(kit).c_str());
        WaitForAKeyWhenDoubleClicked();
        return 2;
    }
    // Write-only mode skips this and the build check: it opens nothing, so the files can be
    // prepared on a machine without Windows Sandbox.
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
                 L"  RunPilot.cmd /ThrowawayMachine:<its computer name> <results folder>\n",
                 WindowsBuild(), kFirstBuildWithConfigurationFiles);
        WaitForAKeyWhenDoubleClicked();
        return 3;
    }
    // Beside the kit, a new one each time, so that no report is overwritten.
    const std::wstring results =
        writeOnly ? FullPath(writeOnlyFolder)
                  : WithSeparator(ParentFolder(kit)) + LeafName(kit) + L"-results-" + LocalStamp();
    // Both folders are mapped onto the sandbox's desktop by their last part, so D:\Out\Pilot and
    // C:\Kits\pilot would collide there; case is ignored as Windows ignores it in file names. The
    // generated name has a suffix after the kit's, so this concerns a folder given by the caller.
    if (_wcsicmp(LeafName(results).c_str(), LeafName(kit).c_str()) == 0) {
        fwprintf(stderr, L"The results folder needs another name than the kit's folder (%ls).\n",
                 LeafName(kit).c_str());
        return 2;
    }
    if (!CommandLineFault(results).empty()) {
        fwprintf(stderr, L"The results folder cannot be used: %ls.\n",
                 CommandLineFault(results).c_str());
        return 2;
    }
    std::wstring machineGuid;
    // Read before anything is written, because the second line of the token file is a hash over
    // it.
    if (!ReadMachineGuid(&machineGuid)) {
        fwprintf(stderr,
                 L"This machine's MachineGuid cannot be read (%ls): without it the token "
                 L"cannot tell the sandbox from this machine.\n",
                 ErrorText(GetLastError()).c_str());
        WaitForAKeyWhenDoubleClicked();
        return 2;
    }
    const std::wstring token = RandomHex(32);
    const std::wstring config = WithSeparator(results) + kSandboxConfigName;
    // The order matters: a missing token stops the chain before a folder is made, and the folder
    // must exist before the two files go into it. The first failure ends the chain, so the last
    // error printed below belongs to that step.
    if (token.empty() || !MakeFolders(results) ||
        !WriteWholeFile(WithSeparator(results) + kTokenFileName, TokenText(token, machineGuid)) ||
        !WriteWholeFile(config, SandboxConfiguration(kit, results, signer))) {
        fwprintf(stderr, L"Cannot write the token and %ls into %ls (%ls).\n", kSandboxConfigName,
                 results.c_str(), ErrorText(GetLastError()).c_str());
        WaitForAKeyWhenDoubleClicked();
        return 2;
    }
    wprintf(L"Results folder: %ls\nSandbox configuration: %ls\n", results.c_str(), config.c_str());
    if (writeOnly) {
        return 0;
    }
    // The token and the configuration stay in place on failure, so the message can tell the user
    // to double-click the file.
    if (!OpenAsDoubleClicked(config)) {
        fwprintf(stderr, L"Windows could not open %ls (%ls): double-click it, or see PILOT.txt.\n",
                 config.c_str(), ErrorText(GetLastError()).c_str());
        WaitForAKeyWhenDoubleClicked();
        return 3;
    }
    wprintf(L"Windows Sandbox is starting. The pilot runs in it by itself (10 to 40 minutes);\n"
            L"when it ends, its report is %ls\\report.txt. Then close Windows Sandbox:\n"
            L"nothing of it is kept. If the sandbox opens but nothing starts in it, see\n"
            L"\"The sandbox opens but nothing starts\" in PILOT.txt.\n",
            results.c_str());
    return 0;
}

// Each signal starts out false and stays so when its query fails, apart from the device, where the
// kind of error decides. A failed lookup of the user leaves an empty name, which is not the
// sandbox's user.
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
        // Being able to open the service is the whole test; whether it runs is not asked. If the
        // service manager cannot be opened, the signal stays false.
        const UniqueServiceHandle service(
            OpenServiceW(manager.get(), L"CExecSvc", SERVICE_QUERY_STATUS));
        signals.containerService = service.get() != nullptr;
    }
    // Asks for no access rights, as only the device's existence matters.
    const UniqueHandle device(CreateFileW(L"\\\\.\\GLOBALROOT\\Device\\vmsmb", 0,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, 0, nullptr));
    // The listed errors mean that there is no such device. Any other outcome counts as present:
    // ERROR_ACCESS_DENIED, for example, gives true.
    const DWORD error = device.valid() ? ERROR_SUCCESS : GetLastError();
    // A device that exists may still refuse an open without access rights.
    signals.vmsmbDevice = error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
                          error != ERROR_INVALID_NAME && error != ERROR_BAD_PATHNAME &&
                          error != ERROR_INVALID_FUNCTION;
    return signals;
}

namespace {

// 64 hex digits are 32 bytes, the size of both the random token and a SHA-256 hash.
bool IsHex64(const std::string& text) {
    if (text.size() != 64) {
        return false;
    }
    for (const char c : text) {
        // The step through unsigned char keeps a byte above 0x7F from becoming a negative value,
        // and so a huge wint_t, where char is signed.
        if (!iswxdigit(static_cast<wint_t>(static_cast<unsigned char>(c)))) {
            return false;
        }
    }
    return true;
}

} // namespace

// A file that cannot be read, for whatever reason, gives Missing, the default state. Value and
// hash are filled in only for Valid, so a caller has to look at the state first.
Token ReadToken(const std::wstring& resultsFolder) {
    Token token;
    std::string text;
    if (!ReadWholeFile(WithSeparator(resultsFolder) + kTokenFileName, &text)) {
        return token;
    }
    const std::vector<std::string> lines = Lines(text);
    token.state = lines.size() == 2 && IsHex64(lines[0]) && IsHex64(lines[1])
                      ? TokenState::Valid
                      : TokenState::Malformed;
    if (token.state == TokenState::Valid) {
        token.value = Wide(lines[0]);
        token.hostHash = Wide(lines[1]);
    }
    return token;
}

// The GUID is lowered so that its spelling in the registry does not change the hash; the token is
// hashed as it stands, so its case counts. Any change to the separator or the encoding makes token
// files already written stop matching their host.
std::wstring HostHash(const std::wstring& token, const std::wstring& machineGuid) {
    std::wstring guid = machineGuid;
    for (wchar_t& c : guid) {
        c = static_cast<wchar_t>(towlower(c));
    }
    return BytesSha256(Utf8(token + L"\n" + guid));
}

// The 64-bit view is named so that a 32-bit process reads the same value as a 64-bit one. An empty
// value counts as unreadable.
bool ReadMachineGuid(std::wstring* guid) {
    wchar_t text[128] = {};
    DWORD size = sizeof text;
    const LONG read =
        RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                     RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, text, &size);
    // RegGetValueW returns its error instead of setting the last error, but StartPilot reports
    // through GetLastError.
    SetLastError(static_cast<DWORD>(read));
    guid->assign(read == ERROR_SUCCESS ? text : L"");
    return read == ERROR_SUCCESS && !guid->empty();
}

// This is the NetBIOS name, at most 15 characters, so that is the form /ThrowawayMachine has to
// give. A failure yields an empty string, which cannot match the non-empty name Admit compares it
// with.
std::wstring ComputerName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    return GetComputerNameW(name, &size) ? name : L"";
}

// Any failed call answers no, and Admit then refuses the run.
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

namespace {

// An ordinal comparison that ignores case, so the result does not depend on the user's language
// settings.
bool SameName(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Managed by nobody, and no Orvex or tool state but the kit's: on any machine.
Admission AdmitMachine(const AdmissionFacts& facts) {
    if (!facts.managedBy.empty()) {
        return {false, L"this machine is " + Joined(facts.managedBy) +
                           L": the pilot never runs on a managed machine"};
    }
    // Not knowing is treated like being managed: a check that could not be completed refuses the
    // run.
    if (!facts.managementUnknown.empty()) {
        return {false, L"the pilot cannot tell " + Joined(facts.managementUnknown) +
                           L", and never runs on a machine that may be managed"};
    }
    // Has to come before the next test, which relies on markerPresent; without a readable marker,
    // nobody can say whose state was found.
    if (facts.markerUnreadable) {
        return {false, L"the pilot's marker (HKLM\\SOFTWARE\\TamrelPilot) cannot be read"};
    }
    if (!facts.vendorState.empty() && !facts.markerPresent) {
        return {false, L"this machine holds Orvex or TamrelShortCutUpdate state that the pilot did "
                       L"not make, which its tests would delete: " +
                           Joined(facts.vendorState) +
                           L". Run the pilot only on a machine without them"};
    }
    return {true, facts.markerPresent ? L"; the state an earlier run of the pilot left (its "
                                        L"marker is there) is removed first"
                                      : L""};
}

// Every test here refuses, and only facts that pass them all reach the end. The token comes first,
// since the host comparison means nothing without a valid one.
Admission AdmitSandbox(const AdmissionFacts& facts) {
    const std::wstring elsewhere =
        L". This runs only in Windows Sandbox started by StartPilot.cmd; on a throwaway "
        L"virtual machine of yours, run RunPilot.cmd /ThrowawayMachine:<its computer name> "
        L"<results folder>";
    if (facts.token == TokenState::Missing) {
        return {false, std::wstring(L"the results folder holds no launcher token (") +
                           kTokenFileName + L")" + elsewhere};
    }
    if (facts.token == TokenState::Malformed) {
        return {false, std::wstring(L"the launcher token in the results folder is not one "
                                    L"StartPilot.cmd wrote") +
                           elsewhere};
    }
    if (facts.host == HostCheck::Matches) {
        return {false, L"this machine's MachineGuid is the one StartPilot.cmd ran on: this is the "
                       L"machine that started the pilot (or a clone of it), not Windows Sandbox" +
                           elsewhere};
    }
    // Unknown is also the default of AdmissionFacts, so a caller that never made the comparison is
    // refused.
    if (facts.host == HostCheck::Unknown) {
        return {false, L"this machine's MachineGuid cannot be read, so it cannot be told apart "
                       L"from the machine that started the pilot" +
                           elsewhere};
    }
    if (!facts.signals.sandboxUser) {
        return {false, L"this does not look like Windows Sandbox: " + Described(facts.signals) +
                           L"; its user is always WDAGUtilityAccount" + elsewhere};
    }
    // Either signal is enough beside the user name: the service without the device passes, and so
    // does the device without the service.
    if (!facts.signals.containerService && !facts.signals.vmsmbDevice) {
        return {false, L"this does not look like Windows Sandbox: " + Described(facts.signals) +
                           elsewhere};
    }
    return {true, L"Windows Sandbox: " + Described(facts.signals) +
                      L", launcher token, MachineGuid other than the launcher's"};
}

} // namespace

// Elevation first, then the rules for any machine, then one of two routes. The first refusal is
// returned with its reason, so a user may meet several in turn.
Admission Admit(const AdmissionFacts& facts) {
    if (!facts.elevated) {
        return {false, L"this process is not elevated: the tests write the machine's registry "
                       L"and mount hives; run it as an administrator"};
    }
    const Admission machine = AdmitMachine(facts);
    if (!machine.admitted) {
        return machine;
    }
    // Naming a machine chooses this route for good: a wrong name is refused and does not fall back
    // to the sandbox tests. With the right name, token, MachineGuid and signals decide nothing,
    // and the signals are only quoted in the reason.
    if (!facts.throwawayName.empty()) {
        if (!SameName(facts.throwawayName, facts.computerName)) {
            return {false, L"/ThrowawayMachine:" + facts.throwawayName +
                               L" names another machine: "
                               L"this one is " +
                               facts.computerName};
        }
        return {true, L"the throwaway machine " + facts.computerName +
                          L", as vouched for with /ThrowawayMachine (" + Described(facts.signals) +
                          L")" + machine.reason};
    }
    const Admission sandbox = AdmitSandbox(facts);
    // The note that earlier state is removed first belongs only to a run that goes ahead, so a
    // refusal leaves it out.
    return {sandbox.admitted, sandbox.reason + (sandbox.admitted ? machine.reason : L"")};
}

} // namespace pilot

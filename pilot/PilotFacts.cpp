#include "pilot/PilotFacts.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>
#include <wrl/client.h>

#include "app/PrinterDetails.h"
#include "base/UniqueHKey.h"
#include "base/UniqueHandle.h"
#include "profiles/EnabledPrivileges.h"
#include "profiles/HiveFingerprint.h"
#include "pilot/PilotMachine.h"
#include "pilot/PilotSandbox.h"
#include "pilot/PilotScenario.h"
#include "pilot/PilotSignature.h"
#include "pilot/PilotFiles.h"
#include "pilot/PilotProcess.h"
#include "pilot/PilotText.h"
#include "pilot/DefaultSecurity.h"

using Microsoft::WRL::ComPtr;

namespace pilot {

namespace {

const std::wstring kCurrentVersion = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

std::string WindowsVersion() {
    std::wstring product, edition, display, build;
    DWORD revision = 0;
    ReadMachineString(kCurrentVersion, L"ProductName", &product);
    ReadMachineString(kCurrentVersion, L"EditionID", &edition);
    ReadMachineString(kCurrentVersion, L"DisplayVersion", &display);
    ReadMachineString(kCurrentVersion, L"CurrentBuildNumber", &build);
    const bool hasRevision = ReadMachineDword(kCurrentVersion, L"UBR", &revision);
    // ProductName says Windows 10 on Windows 11 too: the build tells them apart.
    std::wstring text = product + L", edition " + edition + L", version " + display + L", build " +
                        build + (hasRevision ? L"." + std::to_wstring(revision) : L"");
    if (IsWine()) {
        using WineVersion = const char*(__cdecl*)();
        // Through void*: the exported function's true type is not FARPROC's.
        const auto version = reinterpret_cast<WineVersion>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")));
        text += L"; Wine " + Wide(version != nullptr ? version() : "?");
    }
    return Utf8(text);
}

std::string ServiceState(const wchar_t* name) {
    const UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (manager.get() == nullptr) {
        return "state unknown (" + Utf8(ErrorText(GetLastError())) + ")";
    }
    const UniqueServiceHandle service(OpenServiceW(manager.get(), name, SERVICE_QUERY_STATUS));
    SERVICE_STATUS status = {};
    return service.get() == nullptr                      ? "not installed"
           : !QueryServiceStatus(service.get(), &status) ? "state unknown"
           : status.dwCurrentState == SERVICE_RUNNING    ? "running"
                                                         : "not running";
}

std::string Defender() {
    std::string text = "service WinDefend " + ServiceState(L"WinDefend");
    DWORD off = 0;
    if (ReadMachineDword(L"SOFTWARE\\Policies\\Microsoft\\Windows Defender\\Real-Time Protection",
                         L"DisableRealtimeMonitoring", &off)) {
        text += ", real-time monitoring turned off by policy: " + std::string(off ? "yes" : "no");
    }
    return text;
}

std::string SmartAppControl() {
    DWORD state = 0;
    if (!ReadMachineDword(L"SYSTEM\\CurrentControlSet\\Control\\CI\\Policy",
                          L"VerifiedAndReputablePolicyState", &state)) {
        return "not on this build (no VerifiedAndReputablePolicyState)";
    }
    static const char* const kStates[] = {"off", "on", "evaluation"};
    return state < 3 ? kStates[state] : "state " + std::to_string(state);
}

std::string LoadResult(const std::wstring& path) {
    ComPtr<IShellLinkW> link;
    ComPtr<IPersistFile> file;
    HRESULT result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_PPV_ARGS(link.GetAddressOf()));
    if (SUCCEEDED(result)) {
        result = link.As(&file);
    }
    if (SUCCEEDED(result)) {
        result = file->Load(path.c_str(), STGM_READ);
    }
    return Utf8(HexDword(static_cast<DWORD>(result)));
}

std::string ShellLinkLoads(const std::wstring& work) {
    const std::wstring foreign = work + L"foreign.lnk";
    const std::wstring empty = work + L"empty.lnk";
    WriteWholeFile(foreign, "This is a text file, not a shell link.\r\n");
    WriteWholeFile(empty, "");
    return "missing file " + LoadResult(work + L"missing.lnk") + ", text file " +
           LoadResult(foreign) + ", empty file " + LoadResult(empty);
}

std::string Changes(const FileFingerprint& before, const FileFingerprint& after) {
    if (!before.exists || !after.exists) {
        return before.exists == after.exists ? "absent"
                                             : (after.exists ? "appeared" : "disappeared");
    }
    std::string text = "size " + std::to_string(before.size) + "->" + std::to_string(after.size);
    text +=
        before.lastWriteTime == after.lastWriteTime ? ", write time same" : ", write time changed";
    text += before.changeTime == after.changeTime ? ", change time same" : ", change time changed";
    text += memcmp(before.fileId, after.fileId, sizeof before.fileId) == 0 ? ", file ID same"
                                                                           : ", file ID changed";
    return text;
}

// A hive mounted and unloaded as the tool does it: what Windows refuses while
// a key in it is open, and what its files show across the mount and the unload.
void HiveFacts(const std::wstring& work, std::vector<Fact>* facts) {
    const std::wstring hive = work + L"FactHive\\NTUSER.DAT";
    MakeFolders(work + L"FactHive");
    const LONG written = WriteUserHive(hive, {kPrinterTable[0].printerName});
    if (written != ERROR_SUCCESS) {
        facts->push_back({"hive", "could not write a hive file: " + Utf8(ErrorText(written))});
        return;
    }
    HiveFingerprint before, mounted, after;
    TakeHiveFingerprint(hive, &before);
    const EnabledPrivileges privileges({SE_RESTORE_NAME, SE_BACKUP_NAME});
    const LONG load = RegLoadKeyW(HKEY_USERS, L"TamrelPilotFact", hive.c_str());
    if (load != ERROR_SUCCESS) {
        facts->push_back({"hive", "RegLoadKeyW: " + Utf8(ErrorText(load))});
        return;
    }
    TakeHiveFingerprint(hive, &mounted);
    LONG unloadWhileOpen = 0, secondLoad = 0;
    {
        UniqueHKey open;
        RegOpenKeyExW(HKEY_USERS, L"TamrelPilotFact\\Software", 0, KEY_READ, open.put());
        unloadWhileOpen = RegUnLoadKeyW(HKEY_USERS, L"TamrelPilotFact");
        secondLoad = RegLoadKeyW(HKEY_USERS, L"TamrelPilotFact2", hive.c_str());
        if (secondLoad == ERROR_SUCCESS) {
            RegUnLoadKeyW(HKEY_USERS, L"TamrelPilotFact2");
        }
    }
    const LONG unload = unloadWhileOpen == ERROR_SUCCESS
                            ? ERROR_SUCCESS
                            : RegUnLoadKeyW(HKEY_USERS, L"TamrelPilotFact");
    TakeHiveFingerprint(hive, &after);
    facts->push_back(
        {"hive in use", "unload with a key open: " + Utf8(ErrorText(unloadWhileOpen)) +
                            "; the same file loaded a second time: " + Utf8(ErrorText(secondLoad)) +
                            "; unload once closed: " + Utf8(ErrorText(unload))});
    static const char* const kFiles[] = {"NTUSER.DAT", "NTUSER.DAT.LOG1", "NTUSER.DAT.LOG2"};
    for (int i = 0; i < 3; ++i) {
        facts->push_back({std::string("hive fingerprint, ") + kFiles[i],
                          "mount: " + Changes(before.files[i], mounted.files[i]) +
                              "; unload: " + Changes(mounted.files[i], after.files[i])});
    }
}

std::string Left(const std::wstring& work) {
    std::string left;
    for (const wchar_t* name : {L"replaced.lnk", L"replacement.lnk", L"backup.lnk"}) {
        if (FileExists(work + name)) {
            std::string content;
            ReadWholeFile(work + name, &content);
            left += (left.empty() ? "" : ", ") + Utf8(name) + " (" + content + ")";
        }
    }
    return left.empty() ? "nothing" : left;
}

// ReplaceFileW as the tool's save uses it, with the replaced file free and
// with it held open without FILE_SHARE_DELETE.
std::string ReplaceFacts(const std::wstring& work) {
    std::string text;
    for (const bool held : {false, true}) {
        for (const wchar_t* name : {L"replaced.lnk", L"replacement.lnk", L"backup.lnk"}) {
            DeleteFileW((work + name).c_str());
        }
        WriteWholeFile(work + L"replaced.lnk", "original");
        WriteWholeFile(work + L"replacement.lnk", "new");
        UniqueHandle hold(held ? CreateFileW((work + L"replaced.lnk").c_str(), GENERIC_READ,
                                             FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)
                               : INVALID_HANDLE_VALUE);
        const BOOL replaced =
            ReplaceFileW((work + L"replaced.lnk").c_str(), (work + L"replacement.lnk").c_str(),
                         (work + L"backup.lnk").c_str(), 0, nullptr, nullptr); // as the tool's save
        const DWORD error = replaced ? ERROR_SUCCESS : GetLastError();
        hold.reset();
        text += std::string(held ? "; held open: " : "free: ") +
                (replaced ? "replaced" : Utf8(ErrorText(error))) + ", left " + Left(work);
    }
    return text;
}

// Values whose bytes reg.exe does not show as they are, and which the
// deployment scripts read through reg.exe: what this Windows' reg.exe prints
// for each, under the pilot's marker key, which goes with the clean-up.
struct OddValue {
    const char* what;
    const wchar_t* name;
    DWORD type;
    std::vector<BYTE> data;
};

// A line as reg.exe wrote it, in quotes, read in the console's code page;
// with its bytes in hex when one of them is not ASCII, which another code
// page would read otherwise.
std::string FromConsole(const std::string& line) {
    std::wstring text(line.size(), L'\0');
    const int length = MultiByteToWideChar(CP_OEMCP, 0, line.data(), static_cast<int>(line.size()),
                                           text.data(), static_cast<int>(text.size()));
    text.resize(length > 0 ? static_cast<size_t>(length) : 0);
    for (const char c : line) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return "\"" + Utf8(text) + "\" (bytes " +
                   Utf8(Hex(reinterpret_cast<const BYTE*>(line.data()), line.size())) + ")";
        }
    }
    return "\"" + Utf8(text) + "\"";
}

void RegExeFacts(const std::wstring& work, std::vector<Fact>* facts) {
    const std::wstring key = L"SOFTWARE\\TamrelPilot\\RegExeFacts";
    const OddValue values[] = {
        {"a 2-byte REG_DWORD 01 00", L"Dword2", REG_DWORD, {1, 0}},
        {"an 8-byte REG_DWORD 01 00 00 00 00 00 00 00",
         L"Dword8",
         REG_DWORD,
         {1, 0, 0, 0, 0, 0, 0, 0}},
        {"a REG_SZ \"1\" without its closing zero", L"Unterminated", REG_SZ, {'1', 0}},
        {"a REG_SZ of one character, U+00E9", L"OneAccent", REG_SZ, {0xE9, 0, 0, 0}},
    };
    UniqueHKey opened;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, opened.put(),
                        nullptr) != ERROR_SUCCESS) {
        facts->push_back({"reg.exe", "cannot write the values to show (" +
                                         Utf8(ErrorText(GetLastError())) + ")"});
        return;
    }
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    for (const OddValue& value : values) {
        RegSetValueExW(opened.get(), value.name, 0, value.type, value.data.data(),
                       static_cast<DWORD>(value.data.size()));
        const ProcessRun run =
            RunProgram(Quoted(WithSeparator(system) + L"reg.exe") + L" query HKLM\\" + key +
                           L" /v " + value.name + L" /reg:64",
                       work, work + L"reg.txt", 60000);
        std::string shown = "no line for it";
        for (const std::string& line : Lines(run.output)) {
            if (line.find(Utf8(value.name)) != std::string::npos) {
                shown = FromConsole(line.substr(line.find_first_not_of(' ')));
            }
        }
        facts->push_back({std::string("reg.exe shows ") + value.what, shown});
    }
}

} // namespace

std::vector<Fact> GatherFacts(const std::wstring& workFolder) {
    const std::wstring work = WithSeparator(workFolder) + L"facts\\";
    MakeFolders(work);
    std::vector<Fact> facts;
    facts.push_back({"Windows", WindowsVersion()});
    wchar_t user[257] = {};
    DWORD size = 257;
    GetUserNameW(user, &size);
    facts.push_back({"account", Utf8(user) + (IsElevated() ? ", elevated" : ", not elevated")});
    facts.push_back({"Defender", Defender()});
    facts.push_back({"Smart App Control", SmartAppControl()});
    facts.push_back({"shell link Load", ShellLinkLoads(work)});
    HiveFacts(work, &facts);
    facts.push_back({"ReplaceFileW", ReplaceFacts(work)});
    RegExeFacts(work, &facts);
    return facts;
}

namespace {

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find(separator, start);
        parts.push_back(
            text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return parts;
}

// Status|thumbprint|chain faults, as Windows PowerShell 5.1 sees the file.
SignatureSeen SeeSignature(const std::wstring& powerShell, const std::wstring& file,
                           const std::wstring& workFolder, std::string* printed) {
    const ProcessRun run = RunProgram(
        Quoted(powerShell) +
            L" -NoLogo -NoProfile -NonInteractive -Command \"$s = Get-AuthenticodeSignature "
            L"-LiteralPath '" +
            file +
            L"'; $faults = @(); if ($s.SignerCertificate) { "
            L"$chain = New-Object System.Security.Cryptography.X509Certificates.X509Chain; "
            L"$chain.ChainPolicy.RevocationMode = 'NoCheck'; "
            L"[void]$chain.Build($s.SignerCertificate); "
            L"$faults = @($chain.ChainStatus | ForEach-Object { $_.Status.ToString() }) }; "
            L"'{0}|{1}|{2}' -f $s.Status, $s.SignerCertificate.Thumbprint, ($faults -join ',')\"",
        workFolder, WithSeparator(workFolder) + L"signature.txt", 120000);
    *printed = Trimmed(run.output);
    const std::vector<std::string> parts = Split(*printed, '|');
    SignatureSeen seen;
    seen.status = parts.size() > 0 ? parts[0] : "";
    seen.thumbprint = parts.size() > 1 ? parts[1] : "";
    seen.chainFaults = parts.size() > 2 ? Split(parts[2], ',') : std::vector<std::string>();
    return seen;
}

} // namespace

std::vector<Outcome> CheckSignatures(const std::wstring& kitFolder, bool signedKit,
                                     const std::wstring& signer, const std::wstring& workFolder,
                                     std::vector<Fact>* facts) {
    Outcome outcome;
    outcome.group = "Signatures";
    outcome.name = "Get-AuthenticodeSignature";
    std::wstring whyNot;
    const std::wstring powerShell = WindowsPowerShell(false, &whyNot);
    if (!signedKit || powerShell.empty()) {
        outcome.kind = Outcome::Skipped;
        outcome.message =
            !signedKit ? "the kit is unsigned" : "not available here: " + Utf8(whyNot);
        return {outcome};
    }
    facts->push_back({"signatures, revocation",
                      "not checked: the sandbox has no network to reach a revocation server, so "
                      "a revoked certificate is not caught here and an unreachable server fails "
                      "nothing"});
    std::vector<Outcome> outcomes;
    std::string kitSigner;
    const std::wstring kit = WithSeparator(kitFolder);
    for (const wchar_t* file : {L"x64\\TamrelShortCutUpdate.exe", L"x86\\TamrelShortCutUpdate.exe",
                                L"scripts\\Detect.ps1", L"scripts\\DetectRollback.ps1",
                                L"scripts\\Requirement.ps1", L"scripts\\Report.ps1"}) {
        std::string printed;
        const SignatureSeen seen = SeeSignature(powerShell, kit + file, workFolder, &printed);
        SignatureVerdict verdict = JudgeSignature(seen, Utf8(signer));
        if (kitSigner.empty()) {
            kitSigner = seen.thumbprint;
        }
        if (verdict.passes && seen.thumbprint != kitSigner) {
            verdict = {false,
                       "signed by " + seen.thumbprint + ", the kit's other files by " + kitSigner};
        }
        Outcome checked = outcome;
        checked.name = Utf8(file);
        checked.kind = verdict.passes ? Outcome::Passed : Outcome::Failed;
        (verdict.passes ? checked.note : checked.message) = verdict.reason;
        facts->push_back({"signature of " + Utf8(file), printed});
        outcomes.push_back(checked);
    }
    return outcomes;
}

namespace {

std::wstring KnownFolder(REFKNOWNFOLDERID id) {
    wchar_t* path = nullptr;
    const std::wstring found = SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)) ? path : L"";
    CoTaskMemFree(path);
    return found;
}

// The owner and access list of a folder or key as SDDL; empty, with the
// error in *error, when they could not be read.
std::string SecurityText(const wchar_t* name, SE_OBJECT_TYPE type, DWORD* error) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    *error =
        GetNamedSecurityInfoW(name, type, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, nullptr, nullptr, &descriptor);
    if (*error != ERROR_SUCCESS) {
        return "";
    }
    wchar_t* text = nullptr;
    const BOOL converted = ConvertSecurityDescriptorToStringSecurityDescriptorW(
        descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text,
        nullptr);
    *error = converted ? ERROR_SUCCESS : GetLastError();
    LocalFree(descriptor);
    const std::string sddl = converted ? Utf8(text) : "";
    LocalFree(text);
    return sddl;
}

} // namespace

std::vector<Outcome> CheckWindowsDefaults(std::vector<Fact>* facts) {
    struct Place {
        const char* name;
        std::wstring path;
        SE_OBJECT_TYPE type;
        const wchar_t* owner;
        const wchar_t* accessList;
    };
    const Place places[] = {
        {"Public Desktop", KnownFolder(FOLDERID_PublicDesktop), SE_FILE_OBJECT, kPublicDesktopOwner,
         kPublicDesktopAccessList},
        {"Start menu Programs", KnownFolder(FOLDERID_CommonPrograms), SE_FILE_OBJECT,
         kCommonProgramsOwner, kCommonProgramsAccessList},
        {"HKLM\\SOFTWARE", L"MACHINE\\SOFTWARE", SE_REGISTRY_KEY, kSoftwareKeyOwner,
         kSoftwareKeyAccessList},
    };
    std::vector<Outcome> outcomes;
    for (const Place& place : places) {
        Outcome outcome;
        outcome.group = "Windows defaults";
        outcome.name = place.name;
        DWORD error = ERROR_SUCCESS;
        const std::string seen = SecurityText(place.path.c_str(), place.type, &error);
        const std::string expected = Utf8(std::wstring(place.owner) + place.accessList);
        facts->push_back({std::string("owner and access list of ") + place.name,
                          error == ERROR_SUCCESS ? seen : "not read: " + Utf8(ErrorText(error))});
        if (IsWine()) {
            outcome.kind = Outcome::Skipped;
            outcome.message = "not available here: Wine makes a folder's access list up from its "
                              "Unix mode, and keeps keys' of its own";
        } else if (error != ERROR_SUCCESS) {
            outcome.kind = Outcome::Failed;
            outcome.message = "could not be read: " + Utf8(ErrorText(error));
        } else if (seen != expected) {
            outcome.kind = Outcome::Failed;
            outcome.message = "Windows has " + seen + "; the guide and the tests take " + expected +
                              " (pilot/DefaultSecurity.h): correct them";
        } else {
            outcome.note = "as the guide and the tests take it: " + seen;
        }
        outcomes.push_back(outcome);
    }
    return outcomes;
}

} // namespace pilot

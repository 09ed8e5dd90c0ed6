#pragma once

#include <string>
#include <vector>

namespace pilot {

// Windows Sandbox, from both sides: the launcher on the host writes a one-time
// token and a .wsb configuration; the runner inside admits itself only on a
// throwaway machine.

inline constexpr const wchar_t* kTokenFileName = L"PilotToken.txt";
inline constexpr const wchar_t* kSandboxConfigName = L"TamrelPilot.wsb";
// Where Windows Sandbox maps a host folder that names no SandboxFolder.
inline constexpr const wchar_t* kSandboxDesktop = L"C:\\Users\\WDAGUtilityAccount\\Desktop\\";

// The .wsb for a kit and a results folder, both absolute host paths: the kit
// read-only, the results writable, networking and the virtual GPU off, and the
// runner started at logon (with /Signer and its thumbprint, when one is given).
std::string SandboxConfiguration(const std::wstring& kitFolder, const std::wstring& resultsFolder,
                                 const std::wstring& signer);

// StartPilot.cmd: a results folder beside the kit (or writeOnlyFolder), the
// token and the .wsb in it, then the .wsb opened as Windows opens it, unless
// writeOnlyFolder is given. The exit code for the launcher.
int StartPilot(const std::wstring& kitFolder, const std::wstring& writeOnlyFolder,
               const std::wstring& signer);

// Why a folder's path cannot go into a command line that cmd reads (a % it
// would expand), or an empty string.
std::wstring CommandLineFault(const std::wstring& path);

// What the machine shows of being a Windows Sandbox. None of it is an API;
// each is a heuristic, so the runner asks for the user and one more, and for
// the token.
struct SandboxSignals {
    std::wstring userName;
    bool sandboxUser = false;      // WDAGUtilityAccount
    bool containerService = false; // the sandbox's CExecSvc service exists
    bool vmsmbDevice = false;      // \Device\vmsmb, through which mapped folders go
};
SandboxSignals ReadSandboxSignals();

// The launcher's token: 32 random bytes, and a hash of them with the host's
// MachineGuid, so that the runner can tell that it is not on the host.
enum class TokenState { Valid, Missing, Malformed };
struct Token {
    TokenState state = TokenState::Missing;
    std::wstring value;
    std::wstring hostHash;
};
Token ReadToken(const std::wstring& resultsFolder);
// SHA-256 of the token and the MachineGuid (lower case), in hex.
std::wstring HostHash(const std::wstring& token, const std::wstring& machineGuid);
// HKLM\SOFTWARE\Microsoft\Cryptography\MachineGuid, or false.
bool ReadMachineGuid(std::wstring* guid);

// Whether this machine's MachineGuid gives the token's hash.
enum class HostCheck { Differs, Matches, Unknown };

// Everything the runner decides on, read before it changes anything.
struct AdmissionFacts {
    bool elevated = false;
    std::wstring computerName;
    std::wstring throwawayName; // as given with /ThrowawayMachine:<name>; empty without
    std::vector<std::wstring> managedBy;
    std::vector<std::wstring> managementUnknown;
    SandboxSignals signals;
    TokenState token = TokenState::Missing;
    HostCheck host = HostCheck::Unknown;
    std::vector<std::wstring> vendorState; // Orvex and tool state found
    bool markerPresent = false;            // ... and the kit's marker says it is the kit's
    bool markerUnreadable = false;
};

struct Admission {
    bool admitted = false;
    std::wstring reason; // why not, or on what grounds
};
// Every run: elevated, managed by nobody, and no Orvex or tool state but the
// kit's own (marked). Then either the machine named with /ThrowawayMachine, or
// Windows Sandbox: the launcher's token, a MachineGuid other than the
// launcher's, the user WDAGUtilityAccount and one more signal.
Admission Admit(const AdmissionFacts& facts);
bool IsElevated();
std::wstring ComputerName();

} // namespace pilot

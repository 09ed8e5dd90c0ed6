#pragma once

#include <string>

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
// runner started at logon.
std::string SandboxConfiguration(const std::wstring& kitFolder, const std::wstring& resultsFolder);

// StartPilot.cmd: a results folder beside the kit (or writeOnlyFolder), the
// token and the .wsb in it, then Windows Sandbox, unless writeOnlyFolder is
// given. The exit code for the launcher.
int StartPilot(const std::wstring& kitFolder, const std::wstring& writeOnlyFolder);

// What the machine shows of being a Windows Sandbox. None of it is an API;
// each is a heuristic, so the runner asks for several, and for the token.
struct SandboxSignals {
    std::wstring userName;
    bool sandboxUser = false;      // WDAGUtilityAccount
    bool containerService = false; // the sandbox's CExecSvc service exists
    bool vmsmbDevice = false;      // \Device\vmsmb, through which mapped folders go
    int Count() const { return sandboxUser + containerService + vmsmbDevice; }
};
SandboxSignals ReadSandboxSignals();

enum class TokenState { Valid, Missing, Malformed };
TokenState ReadToken(const std::wstring& resultsFolder);
// Deletes the token: a results folder admits one run.
bool ConsumeToken(const std::wstring& resultsFolder);

struct Admission {
    bool admitted = false;
    std::wstring reason; // why not, or on what grounds
};
// In Windows Sandbox: the launcher's token and at least two of the three
// signals. On a machine vouched for with /ThrowawayMachine: nothing more.
// Both need an elevated process: the tests write the machine's registry.
Admission Admit(const SandboxSignals& signals, TokenState token, bool throwawayMachine,
                bool elevated);
bool IsElevated();

} // namespace pilot

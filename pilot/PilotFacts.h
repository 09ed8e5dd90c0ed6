#pragma once

#include <string>
#include <vector>

#include "pilot/PilotResults.h"

namespace pilot {

// What the tool's code counts on of Windows, as this machine shows it: each
// is recorded, none is judged. The tests judge the behaviour built on them.
struct Fact {
    std::string name;
    std::string value;
};

std::vector<Fact> GatherFacts(const std::wstring& workFolder);

// In a signed kit: each executable and script as Get-AuthenticodeSignature
// sees it, judged by JudgeSignature (signer: the thumbprint /Signer names, or
// empty), all signed by one certificate. Skipped, with the reason, in an
// unsigned kit or without Windows PowerShell.
std::vector<Outcome> CheckSignatures(const std::wstring& kitFolder, bool signedKit,
                                     const std::wstring& signer, const std::wstring& workFolder,
                                     std::vector<Fact>* facts);

// Windows' own owner and access list of the Public Desktop, of the Start
// menu's Programs folder and of HKLM\SOFTWARE, each recorded as a fact and
// held to the string the tests, the tool's rules and the deployment guide
// take for it (pilot/DefaultSecurity.h, not yet verified on Windows):
// a difference fails, naming both. Not available under Wine, which makes a
// folder's access list up from its Unix mode and keeps its own on keys.
std::vector<Outcome> CheckWindowsDefaults(std::vector<Fact>* facts);

} // namespace pilot

#pragma once

#include <string>
#include <vector>

namespace pilot {

// How the pilot judges a signature of the kit, from what Windows PowerShell
// says of it. Revocation is checked neither by Get-AuthenticodeSignature nor
// by the runner's chain (built with revocation off): the sandbox has no
// network to reach a revocation server, so a revoked certificate is not
// caught here, and an unreachable server never fails a kit.
struct SignatureSeen {
    std::string status;     // Get-AuthenticodeSignature's Status: Valid, UnknownError, ...
    std::string thumbprint; // of the signer's certificate, upper case; empty without one
    // The X509ChainStatus flags of the signer's chain, built on this machine.
    std::vector<std::string> chainFaults;
};

struct SignatureVerdict {
    bool passes = false;
    std::string reason;
};

// Valid passes. UnknownError passes only when the chain's one fault is
// UntrustedRoot (a company's own root, which a fresh sandbox does not trust)
// and the signer is the certificate the administrator named with /Signer
// (signer, upper case; empty when none was named). NotTrusted (distrusted on
// purpose), HashMismatch, NotSigned and every other fault fail, and so does
// a signer other than the one named.
SignatureVerdict JudgeSignature(const SignatureSeen& seen, const std::string& signer);

} // namespace pilot

/*
 * Turns what was seen of a file's signature into a verdict with a reason, by ruling out one
 * failure after another. The signer is compared before the status, so even a Valid signature fails
 * if it is from another certificate.
 */
#include "pilot/PilotSignature.h"

namespace pilot {

namespace {

std::string Joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) {
        text += (text.empty() ? "" : ", ") + item;
    }
    return text.empty() ? "none" : text;
}

} // namespace

SignatureVerdict JudgeSignature(const SignatureSeen& seen, const std::string& signer) {
    if (seen.thumbprint.empty()) {
        return {false, "status " + seen.status + ", and no signer certificate"};
    }
    if (!signer.empty() && seen.thumbprint != signer) {
        return {false, "signed by " + seen.thumbprint + ", not by the certificate /Signer names (" +
                           signer + ")"};
    }
    if (seen.status == "Valid") {
        return {true, "Valid"};
    }
    if (seen.status != "UnknownError") {
        return {false,
                "status " + seen.status + " (chain faults: " + Joined(seen.chainFaults) + ")"};
    }
    // The count matters as much as the name: UntrustedRoot together with a second fault is
    // refused, as is an empty fault list.
    const bool onlyTheRoot = seen.chainFaults.size() == 1 && seen.chainFaults[0] == "UntrustedRoot";
    if (!onlyTheRoot) {
        return {false, "status UnknownError with the chain faults " + Joined(seen.chainFaults) +
                           ": only an untrusted root, and nothing else, may stand"};
    }
    // An untrusted root is accepted only when the caller named the signer, whose thumbprint was
    // already matched above.
    if (signer.empty()) {
        return {false, "status UnknownError: the chain ends in a root this machine does not "
                       "trust; that passes only for the signer named with /Signer <thumbprint> "
                       "(PILOT.txt)"};
    }
    return {true, "UnknownError, whose one fault is the root that this machine does not trust, "
                  "from the signer /Signer names"};
}

} // namespace pilot

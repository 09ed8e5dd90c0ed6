#pragma once

#include <windows.h>

#include <string>

// Whether a folder's owner and access list leave what is in it to the
// accounts a SYSTEM tool may trust: SYSTEM, Administrators, TrustedInstaller
// and the account the tool runs as. Any other account that may add a file or a
// folder to it, delete in it, delete it, or change its access list or owner
// can plant a link at a name the tool then deletes, moves or writes, and turn
// the tool's rights into its own.
//
// The reason the folder is not left to them, in the log's words ("Owned By
// <SID>", "Writable By <SID>", ...), or an empty string when it is. Only
// allow entries count, callback and object entries included: a deny entry
// earlier in the list excuses nothing, since the entries' order is the
// writer's to choose. The one exception is an inherit-only CREATOR OWNER
// entry, which grants nothing on the folder itself.
std::wstring FolderSecurityFault(PSECURITY_DESCRIPTOR descriptor, PSID runningAccount);

// The SID of the account the process runs as, for FolderSecurityFault; empty
// when the token could not be read.
std::string RunningAccountSid();

// A SID as text, S-1-5-...; "?" when it is no valid SID.
std::wstring SidText(PSID sid);

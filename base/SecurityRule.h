#pragma once

#include <windows.h>

#include <string>

// Why an object's owner or access list leaves it to an untrusted account; empty when neither does.
//
// A SYSTEM tool may trust SYSTEM, Administrators, TrustedInstaller and the account it runs as.
// Any other account that holds one of changeRights could change what the tool then reads,
// follows or writes. changeRights is in the object's own access mask: a folder's and a key's
// differ. The reason is in the log's words ("Owned By <SID>", "Writable By <SID>", ...).
//
// Only allow entries count, callback and object entries included. A deny entry earlier in the
// list excuses nothing, since the entries' order is the writer's to choose. An inherit-only
// CREATOR OWNER entry is passed over: it grants nothing on the object itself. An entry of an
// unknown type, or whose SID cannot be read, is a fault.
std::wstring SecurityFault(PSECURITY_DESCRIPTOR descriptor, PSID runningAccount,
                           ACCESS_MASK changeRights);

// SecurityFault with the rights that change a folder or what it holds.
// An account that may add a file or a folder to it, delete in it, delete it, set a reparse point
// or extended attributes on it, or change its access list or owner can plant a link at a name
// the tool then deletes, moves or writes. The tool's rights then become its own.
std::wstring FolderSecurityFault(PSECURITY_DESCRIPTOR descriptor, PSID runningAccount);

// SecurityFault with the rights that change a registry key whose values the tool trusts.
// An account that may set a value, create a subkey or a link, delete the key, or change its
// access list or owner could write what the tool then reads.
std::wstring KeySecurityFault(PSECURITY_DESCRIPTOR descriptor, PSID runningAccount);

// The process account's SID, as its bytes; empty when the token could not be read.
std::string RunningAccountSid();

// A SID as text, S-1-5-...; "?" when it is no valid SID.
std::wstring SidText(PSID sid);

// True for SYSTEM, Administrators or TrustedInstaller.
bool IsTrustedAccount(PSID sid);

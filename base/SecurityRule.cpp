#include "base/SecurityRule.h"

#include <sddl.h>

#include "base/UniqueHandle.h"
#include "base/UniqueLocalMemory.h"

namespace {

// The rights that let an account change what a folder holds, or the folder itself.
// FILE_ADD_FILE and FILE_ADD_SUBDIRECTORY let it plant a link at a name. FILE_DELETE_CHILD lets
// it delete what the folder holds. DELETE lets it rename the folder and put another in its place.
// FILE_WRITE_ATTRIBUTES alone is enough to set a reparse point on it ([MS-FSA] 2.1.5.10.37,
// FSCTL_SET_REPARSE_POINT). FILE_WRITE_EA sets its extended attributes. WRITE_DAC and WRITE_OWNER
// let it grant itself any of these later. GENERIC_WRITE and GENERIC_ALL map to them.
constexpr ACCESS_MASK kFolderChangeRights =
    FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES |
    FILE_WRITE_EA | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// The rights that let an account change a key or what the tool reads below it.
// KEY_CREATE_LINK lets it put a link in place of a subkey. KEY_NOTIFY is left out: it shares
// its bit with a file's FILE_WRITE_EA, but is read access here.
constexpr ACCESS_MASK kKeyChangeRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK |
                                         DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                         GENERIC_ALL;

// TrustedInstaller's service SID, the owner of Windows' own folders.
constexpr const wchar_t* kTrustedInstaller =
    L"S-1-5-80-956008885-3425870976-2349990398-2640470014-2634327442";

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
    BYTE buffer[SECURITY_MAX_SID_SIZE] = {};
    DWORD size = sizeof buffer;
    return CreateWellKnownSid(type, nullptr, buffer, &size) && EqualSid(sid, buffer);
}

bool IsSidText(PSID sid, const wchar_t* text) {
    PSID parsed = nullptr;
    if (!ConvertStringSidToSidW(text, &parsed)) {
        return false;
    }
    const UniqueLocalMemory owned(parsed);
    return EqualSid(sid, parsed) != FALSE;
}

bool IsTrusted(PSID sid, PSID runningAccount) {
    return IsTrustedAccount(sid) || (runningAccount != nullptr && EqualSid(sid, runningAccount));
}

bool IsAllowEntry(BYTE type) {
    return type == ACCESS_ALLOWED_ACE_TYPE || type == ACCESS_ALLOWED_CALLBACK_ACE_TYPE ||
           type == ACCESS_ALLOWED_OBJECT_ACE_TYPE ||
           type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE;
}

bool IsDenyEntry(BYTE type) {
    return type == ACCESS_DENIED_ACE_TYPE || type == ACCESS_DENIED_CALLBACK_ACE_TYPE ||
           type == ACCESS_DENIED_OBJECT_ACE_TYPE || type == ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE;
}

// The trustee of an allow entry. Plain and callback entries keep it right
// after the mask; object entries first hold the GUIDs their flags announce.
// Null when it does not fit inside the entry.
PSID AllowEntrySid(const ACE_HEADER* entry) {
    const BYTE* start = reinterpret_cast<const BYTE*>(entry);
    const BYTE* sid = start + sizeof(ACE_HEADER) + sizeof(ACCESS_MASK);
    if (entry->AceType == ACCESS_ALLOWED_OBJECT_ACE_TYPE ||
        entry->AceType == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE) {
        const auto* object = reinterpret_cast<const ACCESS_ALLOWED_OBJECT_ACE*>(entry);
        sid += sizeof(DWORD); // the flags
        if ((object->Flags & ACE_OBJECT_TYPE_PRESENT) != 0) {
            sid += sizeof(GUID);
        }
        if ((object->Flags & ACE_INHERITED_OBJECT_TYPE_PRESENT) != 0) {
            sid += sizeof(GUID);
        }
    }
    const BYTE* end = start + entry->AceSize;
    const size_t minimum = sizeof(SID) - sizeof(DWORD); // no sub-authority yet
    if (sid + minimum > end) {
        return nullptr;
    }
    PSID candidate = const_cast<BYTE*>(sid);
    if (!IsValidSid(candidate) || sid + GetLengthSid(candidate) > end) {
        return nullptr;
    }
    return candidate;
}

bool IsInheritOnlyCreatorOwner(const ACE_HEADER* entry, PSID sid) {
    return (entry->AceFlags & INHERIT_ONLY_ACE) != 0 && IsWellKnown(sid, WinCreatorOwnerSid);
}

// The reason one entry of the list lets another account change the object;
// empty when it does not.
std::wstring EntryFault(const ACE_HEADER* entry, PSID runningAccount, ACCESS_MASK changeRights) {
    if (IsDenyEntry(entry->AceType)) {
        return L"";
    }
    if (!IsAllowEntry(entry->AceType)) {
        return L"Access Entry Of Unknown Type " + std::to_wstring(entry->AceType);
    }
    // The mask sits right after the header in every allow entry.
    const auto* allow = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(entry);
    const PSID sid = AllowEntrySid(entry);
    if (sid == nullptr) {
        return L"Access Entry Not Readable";
    }
    if ((allow->Mask & changeRights) == 0 || IsTrusted(sid, runningAccount) ||
        IsInheritOnlyCreatorOwner(entry, sid)) {
        return L"";
    }
    return L"Writable By " + SidText(sid);
}

} // namespace

std::wstring SidText(PSID sid) {
    LPWSTR text = nullptr;
    if (sid == nullptr || !IsValidSid(sid) || !ConvertSidToStringSidW(sid, &text)) {
        return L"?";
    }
    const UniqueLocalMemory owned(text);
    return text;
}

bool IsTrustedAccount(PSID sid) {
    return IsWellKnown(sid, WinLocalSystemSid) || IsWellKnown(sid, WinBuiltinAdministratorsSid) ||
           IsSidText(sid, kTrustedInstaller);
}

std::wstring SecurityFault(PSECURITY_DESCRIPTOR descriptor, PSID runningAccount,
                           ACCESS_MASK changeRights) {
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || owner == nullptr) {
        return L"Owner Not Known";
    }
    if (!IsTrusted(owner, runningAccount)) {
        return L"Owned By " + SidText(owner);
    }
    BOOL present = FALSE;
    PACL list = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted)) {
        return L"Access List Not Readable";
    }
    // No list at all grants every access to everyone.
    if (!present || list == nullptr) {
        return L"Writable By Everyone, No Access List";
    }
    for (DWORD i = 0; i < list->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(list, i, &entry)) {
            return L"Access List Not Readable";
        }
        const std::wstring fault =
            EntryFault(static_cast<ACE_HEADER*>(entry), runningAccount, changeRights);
        if (!fault.empty()) {
            return fault;
        }
    }
    return L"";
}

std::string RunningAccountSid() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
        return "";
    }
    const UniqueHandle token(raw);
    alignas(TOKEN_USER) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE] = {};
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &size)) {
        return "";
    }
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
    return std::string(static_cast<const char*>(sid), GetLengthSid(sid));
}

std::wstring FolderSecurityFault(PSECURITY_DESCRIPTOR descriptor, PSID runningAccount) {
    return SecurityFault(descriptor, runningAccount, kFolderChangeRights);
}

std::wstring KeySecurityFault(PSECURITY_DESCRIPTOR descriptor, PSID runningAccount) {
    return SecurityFault(descriptor, runningAccount, kKeyChangeRights);
}

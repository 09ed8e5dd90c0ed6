/*
 * Asks whether the machine is managed, lists leftover vendor registry keys and files, and removes
 * them under the protection of a marker value in HKEY_LOCAL_MACHINE. VendorKeys and VendorFiles
 * supply both the search in FindVendorState and the removal in CleanUpFromMarker, so an entry
 * added there is reported and deleted alike. WriteMarker has to succeed before any such state is
 * made, because the cleanup and switching the lockdown policy on both refuse to act unless
 * ReadMarker answers Present. The marker itself is deleted last, and only once everything else is
 * gone.
 */
#include "pilot/PilotGuard.h"

#include <windows.h>
#include <lm.h>

#include "app/PrinterDetails.h"
#include "base/UniqueHandle.h"
#include "profiles/EnabledPrivileges.h"
#include "app/ShortCutPaths.h"
#include "base/UniqueHKey.h"
#include "pilot/PilotMachine.h"
#include "pilot/PilotFiles.h"
#include "pilot/PilotProcess.h"
#include "pilot/PilotText.h"

namespace pilot {

namespace {

const wchar_t* const kMarkerKey = L"SOFTWARE\\TamrelPilot";
const wchar_t* const kMarkerValue = L"Marker";
// Notes in the marker key that SetLockdownPolicy set the machine's variable. CleanUpFromMarker
// removes the variable only when this note exists, so a policy that came from elsewhere is left
// alone.
const wchar_t* const kLockdownMarkerValue = L"LockdownPolicySet";
const wchar_t* const kEnvironmentKey =
    L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
const wchar_t* const kLockdownVariable = L"__PSLockdownPolicy";
// The hives the pilot itself loads under HKEY_USERS.
const wchar_t* const kPilotHives[] = {L"TamrelPilotFact", L"TamrelPilotFact2", L"TamrelPilotHive"};
// Ends with a separator so that a SID can be appended directly.
const std::wstring kProfileList = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\";

// A registry key of HKEY_LOCAL_MACHINE in one view, or of a loaded hive.
struct KeyPlace {
    HKEY root;
    std::wstring path;
    // KEY_WOW64_64KEY or KEY_WOW64_32KEY, combined with the access rights on opening; 0 for the
    // keys under HKEY_USERS.
    REGSAM view;
    std::wstring shownAs;
};

bool KeyExists(const KeyPlace& place) {
    UniqueHKey key;
    return RegOpenKeyExW(place.root, place.path.c_str(), 0, KEY_QUERY_VALUE | place.view,
                         key.put()) == ERROR_SUCCESS;
}

// The hives loaded under HKEY_USERS, by their names there (a user's classes
// hive is part of the user's and holds no Software key).
std::vector<std::wstring> LoadedHives() {
    std::vector<std::wstring> hives;
    wchar_t name[256];
    for (DWORD index = 0;; ++index) {
        // Set again on each round: the call takes the buffer's size here and overwrites it with
        // the length of the name it found.
        DWORD length = 256;
        if (RegEnumKeyExW(HKEY_USERS, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        const std::wstring hive = name;
        // The suffix has 8 characters, and the size test keeps the subtraction from wrapping on
        // shorter names. "S-1-5-18" is exactly 8 long, is compared from position 0 and is kept;
        // the same kind of name followed by "_Classes" is dropped.
        if (hive.size() < 8 || hive.compare(hive.size() - 8, 8, L"_Classes") != 0) {
            hives.push_back(hive);
        }
    }
    return hives;
}

// Built afresh on each call, since the part under HKEY_USERS depends on which hives are loaded at
// that moment. The machine keys are listed once per registry view, because 64-bit Windows keeps
// the two apart under SOFTWARE.
std::vector<KeyPlace> VendorKeys() {
    std::vector<KeyPlace> keys = {
        {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Orvex", KEY_WOW64_64KEY,
         L"HKLM\\SOFTWARE\\Orvex (64-bit view)"},
        {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Orvex", KEY_WOW64_32KEY,
         L"HKLM\\SOFTWARE\\Orvex (32-bit view, WOW6432Node)"},
        {HKEY_LOCAL_MACHINE, kToolKey, KEY_WOW64_64KEY, L"HKLM\\" + kToolKey + L" (64-bit view)"},
        {HKEY_LOCAL_MACHINE, kToolKey, KEY_WOW64_32KEY,
         L"HKLM\\" + kToolKey + L" (32-bit view, WOW6432Node)"},
        {HKEY_LOCAL_MACHINE, kProfileList + kMadeUpSid, KEY_WOW64_64KEY,
         L"the pilot's made-up user in HKLM\\" + kProfileList + kMadeUpSid},
    };
    for (const std::wstring& hive : LoadedHives()) {
        keys.push_back({HKEY_USERS, hive + L"\\Software\\Orvex", 0,
                        L"HKEY_USERS\\" + hive + L"\\Software\\Orvex"});
    }
    return keys;
}

// Files and folders, each as its path.
std::vector<std::wstring> VendorFiles() {
    std::vector<std::wstring> files = {ProgramGroupShortCutPath(L"").knownFolder + L"\\Orvex"};
    for (const PrinterTableRow& model : kPrinterTable) {
        files.push_back(DesktopShortCutPath(model.printerName).path);
    }
    // PilotLocalFolder ends with a separator; without it the entry names the folder itself, as in
    // C:\TamrelPilot.
    std::wstring local = PilotLocalFolder();
    local.pop_back();
    files.push_back(local);
    return files;
}

// Whether anything has the name, a link too (never what a link points at).
bool NameExists(const std::wstring& path) {
    const UniqueHandle found(
        CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    // Only the two "not found" errors prove that the name is free. Any other failure, such as
    // access denied, counts as something being there.
    return found.valid() ||
           !(GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND);
}

// An empty result has two meanings: not joined, or not known. In the second case the reason has
// been added to unknown, so a caller must look at both. EntraJoin and MdmEnrolment answer in the
// same way.
std::wstring DomainJoin(std::vector<std::wstring>* unknown) {
    const auto ask =
        SystemFunction<decltype(&NetGetJoinInformation)>(L"netapi32.dll", "NetGetJoinInformation");
    const auto release =
        SystemFunction<decltype(&NetApiBufferFree)>(L"netapi32.dll", "NetApiBufferFree");
    if (ask == nullptr || release == nullptr) {
        unknown->push_back(L"whether it is joined to a domain (no NetGetJoinInformation in "
                           L"netapi32.dll)");
        return {};
    }
    LPWSTR name = nullptr;
    NETSETUP_JOIN_STATUS status = NetSetupUnknownStatus;
    const NET_API_STATUS asked = ask(nullptr, &name, &status);
    const std::wstring domain = name != nullptr ? name : L"";
    // The name is already copied, and the buffer is released before the status is judged, so the
    // failing path frees it too.
    if (name != nullptr) {
        release(name);
    }
    if (asked != NERR_Success) {
        unknown->push_back(L"whether it is joined to a domain (" + ErrorText(asked) + L")");
        return {};
    }
    // The name is also filled in for a workgroup, so the status decides, not whether a name came
    // back.
    return status == NetSetupDomainName ? L"joined to the domain " + domain : L"";
}

// NetGetAadJoinInformation (Windows 10 and later): only the join type, the
// first member of DSREG_JOIN_INFO, is read.
std::wstring EntraJoin(std::vector<std::wstring>* unknown) {
    using Get = HRESULT(WINAPI*)(LPCWSTR, void**);
    using Free = void(WINAPI*)(void*);
    const auto get = SystemFunction<Get>(L"netapi32.dll", "NetGetAadJoinInformation");
    const auto release = SystemFunction<Free>(L"netapi32.dll", "NetFreeAadJoinInformation");
    if (get == nullptr || release == nullptr) {
        // Under Wine a missing function is not recorded as an open question; on Windows it is.
        if (!IsWine()) {
            unknown->push_back(L"whether it is joined to Microsoft Entra ID (netapi32.dll has no "
                               L"NetGetAadJoinInformation)");
        }
        return {};
    }
    void* info = nullptr;
    const HRESULT asked = get(nullptr, &info);
    if (FAILED(asked)) {
        unknown->push_back(L"whether it is joined to Microsoft Entra ID (" + HexDword(asked) +
                           L")");
        return {};
    }
    // Success with a null pointer means there is no join information; it becomes 0 and ends in the
    // default case. The value is copied out, so the structure can be released before the switch.
    const int joinType = info != nullptr ? *static_cast<const int*>(info) : 0;
    if (info != nullptr) {
        release(info);
    }
    switch (joinType) {
    case 1:
        return L"joined to Microsoft Entra ID";
    case 2:
        return L"registered with Microsoft Entra ID (workplace join)";
    default:
        return {};
    }
}

// IsDeviceRegisteredWithManagement, in MDMRegistration.dll (Windows 8.1 and
// later).
std::wstring MdmEnrolment(std::vector<std::wstring>* unknown) {
    using Ask = HRESULT(WINAPI*)(BOOL*, DWORD, LPWSTR);
    const auto ask =
        SystemFunction<Ask>(L"mdmregistration.dll", "IsDeviceRegisteredWithManagement");
    if (ask == nullptr) {
        if (!IsWine()) {
            unknown->push_back(
                L"whether it is enrolled in MDM (no IsDeviceRegisteredWithManagement "
                L"in mdmregistration.dll)");
        }
        return {};
    }
    BOOL registered = FALSE;
    wchar_t user[256] = {};
    const HRESULT asked = ask(&registered, 256, user);
    // A failed call counts as unknown only while registered is still FALSE; if it was set despite
    // the error, the enrolment is reported.
    if (FAILED(asked) && registered == FALSE) {
        unknown->push_back(L"whether it is enrolled in MDM (" + HexDword(asked) + L")");
        return {};
    }
    return registered ? L"enrolled in MDM" + (*user != L'\0' ? L" by " + std::wstring(user) : L"")
                      : L"";
}

} // namespace

std::wstring PilotLocalFolder() {
    wchar_t windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    return std::wstring(windows).substr(0, 3) + L"TamrelPilot\\";
}

Management ReadManagement() {
    Management management;
    // All three questions are asked before the loop body runs, and a braced list is evaluated left
    // to right, so unknown keeps the order domain, Entra, MDM.
    for (const std::wstring& found :
         {DomainJoin(&management.unknown), EntraJoin(&management.unknown),
          MdmEnrolment(&management.unknown)}) {
        if (!found.empty()) {
            management.found.push_back(found);
        }
    }
    return management;
}

std::vector<std::wstring> FindVendorState() {
    std::vector<std::wstring> found;
    for (const KeyPlace& key : VendorKeys()) {
        if (KeyExists(key)) {
            found.push_back(key.shownAs);
        }
    }
    for (const std::wstring& file : VendorFiles()) {
        if (NameExists(file)) {
            found.push_back(file);
        }
    }
    return found;
}

MarkerState ReadMarker() {
    UniqueHKey key;
    const LONG opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMarkerKey, 0,
                                      KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.put());
    if (opened == ERROR_FILE_NOT_FOUND) {
        return MarkerState::Absent;
    }
    // Asks only whether the value exists; its type and text are not examined.
    const LONG read = opened == ERROR_SUCCESS ? RegQueryValueExW(key.get(), kMarkerValue, nullptr,
                                                                 nullptr, nullptr, nullptr)
                                              : opened;
    // A key of that name without the value is not the kit's: it is not one.
    return read == ERROR_SUCCESS          ? MarkerState::Present
           : read == ERROR_FILE_NOT_FOUND ? MarkerState::Absent
                                          : MarkerState::Unreadable;
}

namespace {

// Sets a REG_SZ of an existing key in the 64-bit view, flushed to the disk.
LONG SetMachineString(const wchar_t* path, const wchar_t* name, const std::wstring& text) {
    UniqueHKey key;
    LONG status =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, key.put());
    if (status == ERROR_SUCCESS) {
        // The size is in bytes and includes the terminating null: "yes" takes (3 + 1) * 2 = 8.
        status =
            RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    // Registry writes otherwise reach the disk lazily; after the flush, the marker outlasts a
    // crash that comes after the state it vouches for.
    return status == ERROR_SUCCESS ? RegFlushKey(key.get()) : status;
}

} // namespace

bool WriteMarker() {
    const std::wstring text =
        L"Written by the TamrelShortCutUpdate pilot kit at " + UtcNow() +
        L", before it made any Orvex or TamrelShortCutUpdate state; while this value is here, "
        L"that state is the kit's, and its next run removes it.";
    // If the key is made but its value is not, ReadMarker still answers Absent, so a half-written
    // marker permits no removal.
    return CreateMachineKey(kMarkerKey) == ERROR_SUCCESS &&
           SetMachineString(kMarkerKey, kMarkerValue, text) == ERROR_SUCCESS;
}

namespace {

bool DeleteMachineValue(const wchar_t* path, const wchar_t* name) {
    UniqueHKey key;
    LONG status =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, key.put());
    if (status == ERROR_SUCCESS) {
        status = RegDeleteValueW(key.get(), name);
    }
    // A key or value that is already gone counts as deleted, so the removal can be repeated.
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

void UnloadPilotHives() {
    // RegUnLoadKeyW needs both privileges enabled. Its results are not examined, since a hive that
    // is not loaded simply makes the call fail.
    const EnabledPrivileges privileges({SE_RESTORE_NAME, SE_BACKUP_NAME});
    for (const wchar_t* hive : kPilotHives) {
        RegUnLoadKeyW(HKEY_USERS, hive);
    }
}

} // namespace

// Switching on writes the note first and the variable second; switching off removes them in the
// opposite order. Wherever this is interrupted, a variable set here still has its note, and
// CleanUpFromMarker can find it.
bool SetLockdownPolicy(bool on) {
    if (on) {
        return ReadMarker() == MarkerState::Present &&
               SetMachineString(kMarkerKey, kLockdownMarkerValue, L"yes") == ERROR_SUCCESS &&
               SetMachineString(kEnvironmentKey, kLockdownVariable, L"4") == ERROR_SUCCESS;
    }
    return DeleteMachineValue(kEnvironmentKey, kLockdownVariable) &&
           DeleteMachineValue(kMarkerKey, kLockdownMarkerValue);
}

// Returns what could not be removed, so an empty list means full success. Without a readable
// marker it touches nothing and returns one line saying so.
std::vector<std::wstring> CleanUpFromMarker() {
    if (ReadMarker() != MarkerState::Present) {
        return {L"no marker of the kit: nothing was removed"};
    }
    std::vector<std::wstring> left;
    // Comes before VendorKeys, which would otherwise list the pilot's own hives among the loaded
    // ones.
    UnloadPilotHives();
    if (MachineValueExists(kMarkerKey, kLockdownMarkerValue) && !SetLockdownPolicy(false)) {
        left.push_back(L"the machine's environment variable " + std::wstring(kLockdownVariable));
    }
    for (const KeyPlace& key : VendorKeys()) {
        if (!DeleteKeyTree(key.root, key.path, key.view)) {
            left.push_back(key.shownAs);
        }
    }
    for (const std::wstring& file : VendorFiles()) {
        if (!DeleteTree(file)) {
            left.push_back(file);
        }
    }
    // One leftover is enough to keep the marker, so that a later call is still allowed to finish
    // the work.
    if (left.empty() && !DeleteKeyTree(HKEY_LOCAL_MACHINE, kMarkerKey, KEY_WOW64_64KEY)) {
        left.push_back(L"the marker HKLM\\" + std::wstring(kMarkerKey));
    }
    return left;
}

} // namespace pilot

#include "profiles/UserProfiles.h"

#include <algorithm>
#include <cwchar>

#include "base/UniqueHKey.h"
#include "registry/SubkeyNames.h"

namespace {

constexpr const wchar_t* kProfileListPath =
    L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

constexpr const wchar_t* kFailedProfileSuffix = L".bak";

std::vector<std::wstring> SidSubkeys(HKEY key) {
    std::vector<std::wstring> sids;
    for (std::wstring& name : SubkeyNames(key)) {
        if (IsSidText(name)) {
            sids.push_back(std::move(name));
        }
    }
    return sids;
}

bool IsFailedProfileName(const std::wstring& name) {
    const size_t suffixLength = wcslen(kFailedProfileSuffix);
    if (name.size() <= suffixLength) {
        return false;
    }
    const size_t sidLength = name.size() - suffixLength;
    return CompareStringOrdinal(name.c_str() + sidLength, -1, kFailedProfileSuffix, -1, TRUE) ==
               CSTR_EQUAL &&
           IsSidText(name.substr(0, sidLength));
}

LONG ReadStringValue(HKEY key, const wchar_t* name, std::wstring* text) {
    const DWORD accepted = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
    DWORD size = 0;
    LONG status = RegGetValueW(key, nullptr, name, accepted, nullptr, nullptr, &size);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    status = RegGetValueW(key, nullptr, name, accepted, nullptr, &buffer[0], &size);
    if (status == ERROR_SUCCESS) {
        text->assign(buffer.c_str());
    }
    return status;
}

LONG ExpandEnvironment(const std::wstring& text, std::wstring* expanded) {
    const DWORD length = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    if (length == 0) {
        return static_cast<LONG>(GetLastError());
    }
    std::wstring buffer(length, L'\0');
    if (ExpandEnvironmentStringsW(text.c_str(), &buffer[0], length) == 0) {
        return static_cast<LONG>(GetLastError());
    }
    expanded->assign(buffer.c_str());
    return ERROR_SUCCESS;
}

ListedProfile ReadListedProfile(HKEY profileList, const std::wstring& name) {
    ListedProfile profile{name, L"", ERROR_SUCCESS};
    UniqueHKey key;
    std::wstring folder;
    profile.error =
        RegOpenKeyExW(profileList, name.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, key.put());
    if (profile.error == ERROR_SUCCESS) {
        profile.error = ReadStringValue(key.get(), L"ProfileImagePath", &folder);
    }
    if (profile.error == ERROR_SUCCESS) {
        profile.error = ExpandEnvironment(folder, &folder);
    }
    if (profile.error == ERROR_SUCCESS) {
        profile.hiveFile = folder + L"\\NTUSER.DAT";
    }
    return profile;
}

// The entries of ProfileList whose names pass the test, in the registry's order.
template <typename NameTest> std::vector<ListedProfile> ProfileListEntries(NameTest isWanted) {
    UniqueHKey profileList;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProfileListPath, 0, KEY_READ | KEY_WOW64_64KEY,
                      profileList.put()) != ERROR_SUCCESS) {
        return {};
    }
    std::vector<ListedProfile> profiles;
    for (const std::wstring& name : SubkeyNames(profileList.get())) {
        if (isWanted(name)) {
            profiles.push_back(ReadListedProfile(profileList.get(), name));
        }
    }
    return profiles;
}

} // namespace

// "S-1-", then the identifier authority and at least one subauthority, each
// in decimal digits, separated by single hyphens and nothing else.
bool IsSidText(const std::wstring& name) {
    if (name.compare(0, 4, L"S-1-") != 0 || name.back() == L'-') {
        return false;
    }
    size_t numbers = 0;
    wchar_t previous = L'-';
    for (size_t i = 4; i < name.size(); ++i) {
        const wchar_t c = name[i];
        if (c == L'-' && previous == L'-') {
            return false;
        }
        if (c != L'-' && (c < L'0' || c > L'9')) {
            return false;
        }
        numbers += c != L'-' && previous == L'-';
        previous = c;
    }
    return numbers >= 2;
}

bool ContainsName(const std::vector<std::wstring>& names, const std::wstring& name) {
    return std::any_of(names.begin(), names.end(), [&name](const std::wstring& other) {
        return CompareStringOrdinal(other.c_str(), -1, name.c_str(), -1, TRUE) == CSTR_EQUAL;
    });
}

std::vector<std::wstring> LoadedUserHives() {
    return SidSubkeys(HKEY_USERS);
}

std::vector<ListedProfile> ListedProfiles() {
    return ProfileListEntries(IsSidText);
}

std::vector<ListedProfile> FailedProfiles() {
    return ProfileListEntries(IsFailedProfileName);
}

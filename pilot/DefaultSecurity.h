#pragma once

// The owners and access lists Windows 10 and 11 ship on the places the tool
// checks, in SDDL, one copy each: the tests hold the tool's rules to them,
// the pilot kit compares them with what it reads on the Windows it runs on,
// and the deployment guide gives the same access lists for restoring them.
//
// UNVERIFIED: no Microsoft page gives these strings. They are the entries
// that `icacls` and `Get-Acl` are commonly reported to show on a clean
// installation, written here as `Get-Acl`'s Sddl would give them; nobody on
// this project has read them on Windows. The pilot kit records the real ones
// and fails on a difference.

// C:\Users\Public\Desktop: protected, not inherited from C:\Users\Public
// (which gives INTERACTIVE, SERVICE and BATCH modify rights); they may read
// and list here.
inline constexpr const wchar_t* kPublicDesktopOwner = L"O:SY";
inline constexpr const wchar_t* kPublicDesktopAccessList =
    L"D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;IU)(A;OICI;0x1200a9;;;SU)"
    L"(A;OICI;0x1200a9;;;S-1-5-3)";

// C:\ProgramData\Microsoft\Windows\Start Menu\Programs: inherited from the
// Start Menu folder, which only SYSTEM and Administrators may change; Users
// and Everyone may read and list.
inline constexpr const wchar_t* kCommonProgramsOwner = L"O:SY";
inline constexpr const wchar_t* kCommonProgramsAccessList =
    L"D:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;0x1200a9;;;BU)(A;OICIID;0x1200a9;;;WD)";

// HKEY_LOCAL_MACHINE\SOFTWARE: SYSTEM and Administrators full control, Users
// and application packages read, CREATOR OWNER full control of the subkeys
// it makes.
inline constexpr const wchar_t* kSoftwareKeyOwner = L"O:SY";
inline constexpr const wchar_t* kSoftwareKeyAccessList =
    L"D:PAI(A;CIIO;GA;;;CO)(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)(A;CI;KR;;;AC)";

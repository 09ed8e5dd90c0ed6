#include "base/FilesByHandle.h"

#include <aclapi.h>

#include <cstring>
#include <vector>

#include "base/MachineChanges.h"
#include "base/SecurityRule.h"

namespace {

// FileDispositionInfoEx, which mingw-w64 declares only for a Windows version
// number that no build targets.
constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

// A read-only file with this one name, no link and no folder: its attribute
// is no other file's.
bool IsReadOnlyFileOfOneName(const BY_HANDLE_FILE_INFORMATION& info) {
    return IsPlainFileOfOneName(info) && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
}

} // namespace

bool IsPlainFileOfOneName(const BY_HANDLE_FILE_INFORMATION& info) {
    constexpr DWORD kNotAFile = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;
    return info.nNumberOfLinks == 1 && (info.dwFileAttributes & kNotAFile) == 0;
}

// Tries each form in turn; an older Windows refuses the flags it does not know.
// With POSIX semantics (FileDispositionInfoEx, Windows 10 1709 and later, on NTFS) the name goes
// when this handle closes, even while a scanner holds the file open. The next CREATE_NEW of the
// name then succeeds. A read-only attribute makes the plain deletion fail; a failed ReplaceFileW
// hands it on from the shortcut to the new file. Windows 10 1809 and later ignore it on request.
// Elsewhere it is cleared first, but only on a file of one name that is no link, whose attribute
// is no other file's.
DWORD DeleteByHandle(HANDLE file) {
    constexpr DWORD kPosix = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS;
    constexpr DWORD kIgnoringReadOnly = FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE;
    for (const DWORD flags :
         {kPosix | kIgnoringReadOnly, kPosix, FILE_DISPOSITION_FLAG_DELETE | kIgnoringReadOnly}) {
        FILE_DISPOSITION_INFO_EX disposition = {flags};
        if (machine::SetFileInformation(file, kDispositionInfoEx, &disposition,
                                        sizeof disposition)) {
            return ERROR_SUCCESS;
        }
    }
    FILE_DISPOSITION_INFO disposition = {TRUE};
    if (machine::SetFileInformation(file, FileDispositionInfo, &disposition, sizeof disposition)) {
        return ERROR_SUCCESS;
    }
    const DWORD error = GetLastError();
    BY_HANDLE_FILE_INFORMATION info = {};
    if (error != ERROR_ACCESS_DENIED || !GetFileInformationByHandle(file, &info) ||
        !IsReadOnlyFileOfOneName(info)) {
        return error;
    }
    // Zero times leave them as they are; FILE_ATTRIBUTE_NORMAL stands alone.
    const DWORD others = info.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY;
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = others != 0 ? others : FILE_ATTRIBUTE_NORMAL;
    if (machine::SetFileInformation(file, FileBasicInfo, &basic, sizeof basic) &&
        machine::SetFileInformation(file, FileDispositionInfo, &disposition, sizeof disposition)) {
        return ERROR_SUCCESS;
    }
    return GetLastError();
}

// Renames the handle's file to path, never over anything that has that name.
DWORD RenameByHandle(HANDLE file, const std::wstring& path) {
    const size_t nameBytes = path.size() * sizeof(wchar_t);
    std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFO) + nameBytes, 0);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(nameBytes);
    memcpy(rename->FileName, path.c_str(), nameBytes);
    return machine::SetFileInformation(file, FileRenameInfo, rename,
                                       static_cast<DWORD>(buffer.size()))
               ? ERROR_SUCCESS
               : GetLastError();
}

FileTrustCalls WindowsFileTrustCalls() {
    FileTrustCalls calls;
    calls.attributeTag = [](HANDLE file, const std::wstring&, FILE_ATTRIBUTE_TAG_INFO* info) {
        return GetFileInformationByHandleEx(file, FileAttributeTagInfo, info, sizeof *info);
    };
    calls.security = [](HANDLE file, const std::wstring&, UniqueLocalMemory* descriptor) {
        PSECURITY_DESCRIPTOR raw = nullptr;
        const DWORD error = GetSecurityInfo(file, SE_FILE_OBJECT,
                                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, nullptr, nullptr, &raw);
        descriptor->reset(raw);
        return error;
    };
    return calls;
}

std::wstring NotCheckedReason(DWORD error) {
    return L"Not Checked, error " + std::to_wstring(error);
}

NameCheck CheckOpenedName(HANDLE file, const std::wstring& path, const FileTrustCalls& trust) {
    using Verdict = NameCheck::Verdict;
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    if (!trust.attributeTag(file, path, &tag)) {
        const DWORD error = GetLastError();
        return {Verdict::NotChecked, false, error, NotCheckedReason(error)};
    }
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return {Verdict::Link, false, ERROR_SUCCESS, L"Reparse Point"};
    }
    const bool isFolder = (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const std::wstring final = FinalPath(file);
    if (final.empty()) {
        const DWORD error = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_INVALID_DATA;
        return {Verdict::NotChecked, isFolder, error, NotCheckedReason(error)};
    }
    if (!IsFinalPath(file, path)) {
        return {Verdict::Link, isFolder, ERROR_SUCCESS, L"Reached Through A Link"};
    }
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!GetFileInformationByHandle(file, &info)) {
        const DWORD error = GetLastError();
        return {Verdict::NotChecked, isFolder, error, NotCheckedReason(error)};
    }
    if (!isFolder && info.nNumberOfLinks > 1) {
        return {Verdict::SeveralNames, false, ERROR_SUCCESS,
                L"File With " + std::to_wstring(info.nNumberOfLinks) + L" Names"};
    }
    return {Verdict::Safe, isFolder, ERROR_SUCCESS, L""};
}

std::wstring OpenedFolderFault(HANDLE folder, const std::wstring& path, const FileTrustCalls& trust,
                               PSID runningAccount, bool* isFolder) {
    const NameCheck check = CheckOpenedName(folder, path, trust);
    *isFolder = check.isFolder;
    if (check.verdict != NameCheck::Verdict::Safe || !check.isFolder) {
        return check.reason;
    }
    UniqueLocalMemory descriptor;
    const DWORD error = trust.security(folder, path, &descriptor);
    if (error != ERROR_SUCCESS) {
        return NotCheckedReason(error);
    }
    return FolderSecurityFault(descriptor.get(), runningAccount);
}

std::wstring FinalPath(HANDLE file) {
    const DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    std::wstring buffer(GetFinalPathNameByHandleW(file, nullptr, 0, flags), L'\0');
    if (buffer.empty()) {
        return L"";
    }
    const DWORD length =
        GetFinalPathNameByHandleW(file, &buffer[0], static_cast<DWORD>(buffer.size()), flags);
    if (length == 0 || length >= buffer.size()) {
        return L"";
    }
    buffer.resize(length);
    if (buffer.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
        return L"\\" + buffer.substr(7);
    }
    return buffer.compare(0, 4, L"\\\\?\\") == 0 ? buffer.substr(4) : buffer;
}

bool IsFinalPath(HANDLE file, const std::wstring& path) {
    const std::wstring final = FinalPath(file);
    return !final.empty() &&
           CompareStringOrdinal(final.c_str(), static_cast<int>(final.size()), path.c_str(),
                                static_cast<int>(path.size()), TRUE) == CSTR_EQUAL;
}

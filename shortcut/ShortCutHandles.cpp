#include "shortcut/ShortCutHandles.h"

#include <aclapi.h>

#include <cstring>

#include "base/MachineChanges.h"
#include "log/PatchLog.h"
#include "base/SecurityRule.h"

namespace {

// A shell link starts with its header's size, 0x4C, and the shell link class
// ID, 00021401-0000-0000-C000-000000000046 ([MS-SHLLINK] 2.1).
constexpr BYTE kShellLinkHeader[20] = {0x4C, 0x00, 0x00, 0x00, 0x01, 0x14, 0x02, 0x00, 0x00, 0x00,
                                       0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// Far beyond any shell link: its strings hold at most 65,535 characters each.
constexpr LONGLONG kMaxShortCutBytes = 16 * 1024 * 1024;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kNoFollow = kOpenNoFollow;

// ERROR_DIRECTORY_NOT_SUPPORTED, which mingw-w64 does not declare: a folder
// has a name where the tool only ever leaves a file.
constexpr DWORD kFolderAtName = 336;

std::wstring NotChecked(DWORD error) {
    return NotCheckedReason(error);
}

HRESULT ReadWhole(HANDLE file, std::string* bytes, bool* tooLarge) {
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(file, &size)) {
        return LastErrorResult();
    }
    *tooLarge = size.QuadPart > kMaxShortCutBytes;
    if (*tooLarge) {
        return S_OK;
    }
    bytes->assign(static_cast<size_t>(size.QuadPart), '\0');
    DWORD done = 0;
    if (!bytes->empty() &&
        !ReadFile(file, &(*bytes)[0], static_cast<DWORD>(bytes->size()), &done, nullptr)) {
        return LastErrorResult();
    }
    bytes->resize(done);
    return S_OK;
}

bool HasShellLinkHeader(const std::string& bytes) {
    return bytes.size() >= sizeof kShellLinkHeader &&
           memcmp(bytes.data(), kShellLinkHeader, sizeof kShellLinkHeader) == 0;
}

} // namespace

ShortCutHandles::ShortCutHandles(const ShortCutLocation& location, const FileTrustCalls& trust,
                                 const ReplaceCalls& replace)
    : location_(location), trust_(trust), replace_(replace), runningAccount_(RunningAccountSid()) {}

// Each folder is held with FILE_LIST_DIRECTORY: Windows records a handle's
// share modes only when it asks for data access, so without it the missing
// FILE_SHARE_DELETE would not stop a rename of the folder.
FolderState ShortCutHandles::OpenFolders() {
    const std::wstring& known = location_.knownFolder;
    const std::wstring& path = location_.path;
    if (known.empty() || path.compare(0, known.size() + 1, known + L"\\") != 0) {
        refusal_ = {path, L"Not Below Its Shell Folder"};
        return FolderState::Refused;
    }
    std::wstring folder = known;
    size_t next = known.size();
    for (;;) {
        const UniqueHandle* held = &folders_.emplace_back(CreateFileW(
            folder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, kNoFollow, nullptr));
        if (!held->valid()) {
            const DWORD error = GetLastError();
            if (IsMissingError(error)) {
                return FolderState::Missing;
            }
            refusal_ = {folder, NotChecked(error)};
            return FolderState::Refused;
        }
        bool isFolder = false;
        const std::wstring fault = FolderFault(held->get(), folder, &isFolder);
        if (!fault.empty()) {
            refusal_ = {folder, fault};
            return FolderState::Refused;
        }
        if (!isFolder) {
            return FolderState::Missing; // a file where a folder should be
        }
        const size_t separator = path.find(L'\\', next + 1);
        if (separator == std::wstring::npos) {
            return FolderState::Trusted;
        }
        folder = path.substr(0, separator);
        next = separator;
    }
}

std::wstring ShortCutHandles::FolderFault(HANDLE folder, const std::wstring& path, bool* isFolder) {
    return OpenedFolderFault(folder, path, trust_,
                             runningAccount_.empty() ? nullptr : &runningAccount_[0], isFolder);
}

std::wstring ShortCutHandles::NameFault(HANDLE file, const std::wstring& path, bool* isFolder) {
    const NameCheck check = CheckOpenedName(file, path, trust_);
    *isFolder = check.isFolder;
    return check.reason;
}

bool ShortCutHandles::IsFileOfOneName(HANDLE file, const std::wstring& path) {
    const NameCheck check = CheckOpenedName(file, path, trust_);
    return check.verdict == NameCheck::Verdict::Safe && !check.isFolder;
}

// Something has the name, as far as an open without following links can tell.
bool ShortCutHandles::IsThere(const std::wstring& path) {
    const UniqueHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll,
                                        nullptr, OPEN_EXISTING, kNoFollow, nullptr));
    return file.valid() || !IsMissingError(GetLastError());
}

Recovery ShortCutHandles::RecoverInterruptedSave() {
    const std::wstring& linkPath = location_.path;
    Recovery recovery;
    if (!IsThere(linkPath)) {
        PutBackFromBackup(&recovery);
    }
    RemoveLeftover(NewShortCutPath(linkPath), &recovery);
    if (IsThere(linkPath)) {
        RemoveLeftover(BackupShortCutPath(linkPath), &recovery);
    }
    return recovery;
}

// A backup the tool made is the shortcut's original, a file of one name, and is renamed back.
// One proved a link or a file of several names was put there by someone else; only its name
// goes. A folder stays, and so does a backup whose check could not be made: it may be the only
// copy of the shortcut.
void ShortCutHandles::PutBackFromBackup(Recovery* recovery) {
    using Verdict = NameCheck::Verdict;
    const std::wstring backupPath = BackupShortCutPath(location_.path);
    bool present = true;
    bool renamed = false;
    const HRESULT hr = RetryWhileShared([&] {
        const UniqueHandle backup(
            CreateFileW(backupPath.c_str(), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll,
                        nullptr, OPEN_EXISTING, kNoFollow, nullptr));
        if (!backup.valid()) {
            const DWORD error = GetLastError();
            present = !IsMissingError(error);
            return present ? HRESULT_FROM_WIN32(error) : S_OK;
        }
        const NameCheck check = CheckOpenedName(backup.get(), backupPath, trust_);
        switch (check.verdict) {
        case Verdict::Safe:
            if (check.isFolder) {
                return HRESULT_FROM_WIN32(kFolderAtName);
            }
            renamed = true;
            return Win32Result(RenameByHandle(backup.get(), location_.path));
        case Verdict::Link:
        case Verdict::SeveralNames:
            renamed = false;
            return Win32Result(DeleteByHandle(backup.get()));
        case Verdict::NotChecked:
            break;
        }
        return HRESULT_FROM_WIN32(check.error);
    });
    if (!present) {
        return;
    }
    const DWORD error = SUCCEEDED(hr) ? ERROR_SUCCESS : HRESULT_CODE(hr);
    recovery->putBackError = error;
    if (error == ERROR_SUCCESS) {
        recovery->steps.push_back(
            {renamed ? RecoveryStep::Kind::PutBack : RecoveryStep::Kind::Removed, backupPath, 0});
    } else {
        recovery->steps.push_back({RecoveryStep::Kind::NotPutBack, backupPath, error});
    }
}

void ShortCutHandles::RemoveLeftover(const std::wstring& path, Recovery* recovery) {
    bool existed = false;
    const HRESULT hr = RetryWhileShared([&] { return Win32Result(RemoveOwnName(path, &existed)); });
    if (SUCCEEDED(hr)) {
        if (existed) {
            recovery->steps.push_back({RecoveryStep::Kind::Removed, path, ERROR_SUCCESS});
        }
        return;
    }
    recovery->steps.push_back({RecoveryStep::Kind::NotRemoved, path, DWORD(HRESULT_CODE(hr))});
}

// One of the tool's own names goes, whatever has it: the handle names the
// link, never its target, and a hard link loses only this name.
DWORD ShortCutHandles::RemoveOwnName(const std::wstring& path, bool* existed) {
    const UniqueHandle file(CreateFileW(
        path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE,
        kShareAll, nullptr, OPEN_EXISTING, kNoFollow, nullptr));
    if (!file.valid()) {
        const DWORD error = GetLastError();
        if (existed != nullptr) {
            *existed = !IsMissingError(error);
        }
        return IsMissingError(error) ? ERROR_SUCCESS : error;
    }
    if (existed != nullptr) {
        *existed = true;
    }
    return DeleteByHandle(file.get());
}

ShortCutFileKind ShortCutHandles::OpenShortCut(DWORD* error) {
    *error = ERROR_SUCCESS;
    const std::wstring& path = location_.path;
    shortCut_.reset(CreateFileW(path.c_str(), GENERIC_READ | SYNCHRONIZE, kShareAll, nullptr,
                                OPEN_EXISTING, kNoFollow, nullptr));
    if (!shortCut_.valid()) {
        *error = GetLastError();
        return IsMissingError(*error) ? ShortCutFileKind::Missing : ShortCutFileKind::Unreadable;
    }
    bool isFolder = false;
    const std::wstring fault = NameFault(shortCut_.get(), path, &isFolder);
    if (!fault.empty()) {
        refusal_ = {path, fault};
        return ShortCutFileKind::Refused;
    }
    if (isFolder) {
        return ShortCutFileKind::NotShellLink;
    }
    bool tooLarge = false;
    const HRESULT hr = ReadWhole(shortCut_.get(), &bytes_, &tooLarge);
    if (FAILED(hr)) {
        *error = HRESULT_CODE(hr);
        return ShortCutFileKind::Unreadable;
    }
    return !tooLarge && HasShellLinkHeader(bytes_) ? ShortCutFileKind::ShellLink
                                                   : ShortCutFileKind::NotShellLink;
}

// The shortcut's own handle is closed first: ReplaceFileW opens the file itself to rename it.
// The held folders keep any account the checks do not trust from putting anything at its name.
// Besides a sharing conflict, only ERROR_UNABLE_TO_REMOVE_REPLACED (1175) is tried again: its
// page says it leaves both files under their own names. ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 (1177)
// leaves the original under the backup name, and is not; neither is any other error, such as
// ERROR_UNABLE_TO_MOVE_REPLACEMENT (1176). The caller's recovery settles what each left.
HRESULT ShortCutHandles::Save(const std::string& bytes) {
    shortCut_.reset();
    const std::wstring& linkPath = location_.path;
    HRESULT hr = WriteNewFile(bytes);
    if (FAILED(hr)) {
        return hr;
    }
    hr = RetryWhileShared(
        [&] {
            return replace_.replace(linkPath, NewShortCutPath(linkPath),
                                    BackupShortCutPath(linkPath))
                       ? S_OK
                       : LastErrorResult();
        },
        ERROR_UNABLE_TO_REMOVE_REPLACED);
    if (FAILED(hr)) {
        return hr;
    }
    // A backup whose removal failed is harmless beside the shortcut in place;
    // the caller's recovery, or the next run's, removes it.
    RemoveOwnName(BackupShortCutPath(linkPath));
    return RetryWhileShared([&] { return FlushInPlace(); });
}

// CREATE_NEW makes a file of the tool's own, or fails when anything, a link included, has the
// name. The bytes then go through no handle but this one. A leftover that a scanner holds for a
// moment is removed once it is free. Where its name could not go at once (no POSIX semantics),
// CREATE_NEW meets the pending deletion as ERROR_ACCESS_DENIED, and is tried again.
HRESULT ShortCutHandles::WriteNewFile(const std::string& bytes) {
    const std::wstring newPath = NewShortCutPath(location_.path);
    UniqueHandle file;
    const HRESULT hr = RetryWhileShared(
        [&] {
            const DWORD removed = RemoveOwnName(newPath);
            if (removed != ERROR_SUCCESS) {
                return HRESULT_FROM_WIN32(removed);
            }
            file.reset(machine::CreateNewFile(
                newPath.c_str(), GENERIC_WRITE | SYNCHRONIZE, FILE_SHARE_READ,
                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT));
            return file.valid() ? S_OK : LastErrorResult();
        },
        ERROR_ACCESS_DENIED);
    if (FAILED(hr)) {
        return hr;
    }
    DWORD written = 0;
    if (!machine::WriteToFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()),
                              &written)) {
        return LastErrorResult();
    }
    if (written != bytes.size()) {
        return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
    }
    return replace_.flush(file.get(), newPath);
}

// Flushing the new file under the shortcut's name also commits the rename on NTFS, whose log a
// flush writes out. Only then may anything that counts on the change follow, such as the patch
// flag. The file is opened with every share mode, so a scanner or the indexer holding it open
// does not make the flush fail. It is checked as the original was.
HRESULT ShortCutHandles::FlushInPlace() {
    const std::wstring& path = location_.path;
    const UniqueHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) {
        return LastErrorResult();
    }
    if (!IsFileOfOneName(file.get(), path)) {
        return HRESULT_FROM_WIN32(ERROR_FILE_INVALID);
    }
    return replace_.flush(file.get(), path);
}

#include "pilot/PilotFiles.h"

#include <bcrypt.h>
#include <sddl.h>

#include "base/FilesByHandle.h"
#include "base/UniqueHandle.h"
#include "pilot/PilotProcess.h"
#include "pilot/PilotText.h"

namespace pilot {

bool ReadWholeFile(const std::wstring& path, std::string* bytes) {
    bytes->clear();
    const UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        return false;
    }
    char buffer[65536];
    DWORD read = 0;
    bool ok = true;
    while ((ok = ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) != FALSE) &&
           read > 0) {
        bytes->append(buffer, read);
    }
    return ok;
}

bool FileExists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool FolderExists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool MakeFolders(const std::wstring& path) {
    if (path.empty() || FolderExists(path)) {
        return !path.empty();
    }
    const std::wstring parent = ParentFolder(path);
    if (!parent.empty() && parent != path && !FolderExists(parent) && !MakeFolders(parent)) {
        return false;
    }
    return CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

namespace {

template <typename Visit> bool EachEntry(const std::wstring& folder, Visit visit) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((WithSeparator(folder) + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    }
    bool ok = true;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") {
            ok = visit(name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                       (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) &&
                 ok;
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return ok;
}

// Opened as itself, a link too, never what a link points at.
UniqueHandle OpenNotFollowing(const std::wstring& path) {
    return UniqueHandle(CreateFileW(
        path.c_str(), FILE_LIST_DIRECTORY | DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// The names in the folder the handle holds, read through that handle.
bool NamesIn(HANDLE folder, std::vector<std::wstring>* names) {
    alignas(8) BYTE buffer[16384];
    FILE_INFO_BY_HANDLE_CLASS from = FileIdBothDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(folder, from, buffer, sizeof buffer)) {
        from = FileIdBothDirectoryInfo;
        const BYTE* at = buffer;
        for (;;) {
            const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
            const std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") {
                names->push_back(name);
            }
            if (entry->NextEntryOffset == 0) {
                break;
            }
            at += entry->NextEntryOffset;
        }
    }
    return GetLastError() == ERROR_NO_MORE_FILES;
}

// Whether a folder, not a link to one, has the name.
bool IsPlainFolder(const std::wstring& path) {
    const UniqueHandle held = OpenNotFollowing(path);
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    return held.valid() &&
           GetFileInformationByHandleEx(held.get(), FileAttributeTagInfo, &tag, sizeof tag) &&
           (tag.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
               FILE_ATTRIBUTE_DIRECTORY;
}

// Whether the file the handle holds has its name in the folder its path names,
// as Windows resolves both: a link at the name would put it elsewhere. Both
// final paths go through whatever maps the folder (a sandbox's mapped
// folders), so the folder's own path may differ from the one given.
bool LiesInItsFolder(HANDLE file, const std::wstring& path) {
    const UniqueHandle folder(
        CreateFileW(ParentFolder(FullPath(path)).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    const std::wstring folderPath = folder.valid() ? FinalPath(folder.get()) : L"";
    return !folderPath.empty() && IsFinalPath(file, WithSeparator(folderPath) + LeafName(path));
}

// The full path without a final separator, as a handle's final path gives it.
std::wstring MeantPath(const std::wstring& path) {
    std::wstring meant = FullPath(path);
    while (meant.size() > 3 && meant.back() == L'\\') {
        meant.pop_back();
    }
    return meant;
}

// Marks what the handle names for deletion (base/FilesByHandle.h).
bool DeleteOnClose(HANDLE handle) {
    return DeleteByHandle(handle) == ERROR_SUCCESS;
}

} // namespace

bool DeleteTree(const std::wstring& path) {
    UniqueHandle held = OpenNotFollowing(path);
    if (!held.valid()) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    // Judged by the handle: a link (a junction, a symbolic link, a mount
    // point) goes by itself, and nothing it points at is entered.
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    if (!GetFileInformationByHandleEx(held.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
        return false;
    }
    const bool isLink = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (!isLink && !IsFinalPath(held.get(), MeantPath(path))) {
        // Reached through a link that the handle does not show as one (Wine
        // shows a Unix link so): any call would reach what it points at.
        return false;
    }
    const bool isFolder = !isLink && (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // The held folder cannot be renamed or replaced meanwhile: it was opened
    // without FILE_SHARE_DELETE.
    std::vector<std::wstring> names;
    bool emptied = !isFolder || NamesIn(held.get(), &names);
    for (const std::wstring& name : names) {
        emptied = DeleteTree(WithSeparator(path) + name) && emptied;
    }
    return emptied && DeleteOnClose(held.get()) && held.reset() &&
           GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
}

bool WriteWholeFile(const std::wstring& path, const std::string& bytes) {
    // Whatever has the name goes first, by handle: a link by itself, never
    // what it points at. A folder of that name stays, and the write fails.
    if (IsPlainFolder(path) || !DeleteTree(path)) {
        return false;
    }
    // A new file, made by this handle: CREATE_NEW fails on any name that came
    // back meanwhile, link or not.
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) {
        return false;
    }
    if (!LiesInItsFolder(file.get(), path)) {
        DeleteOnClose(file.get());
        return false;
    }
    DWORD written = 0;
    const bool ok =
        bytes.empty() ||
        (WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size());
    const bool flushed = FlushFileBuffers(file.get()) != FALSE;
    return file.reset() && ok && flushed;
}

bool CopyTree(const std::wstring& from, const std::wstring& to) {
    if (!MakeFolders(to)) {
        return false;
    }
    return EachEntry(from, [&](const std::wstring& name, bool isFolder, bool isLink) {
        if (isLink) {
            return true; // a kit holds none; never follow one
        }
        const std::wstring source = WithSeparator(from) + name;
        const std::wstring target = WithSeparator(to) + name;
        return isFolder ? CopyTree(source, target)
                        : CopyFileW(source.c_str(), target.c_str(), FALSE) != FALSE;
    });
}

std::wstring WithSeparator(const std::wstring& folder) {
    return !folder.empty() && folder.back() == L'\\' ? folder : folder + L'\\';
}

std::wstring FullPath(const std::wstring& path) {
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) {
        return path;
    }
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    full.resize(length);
    return full;
}

std::wstring ParentFolder(const std::wstring& path) {
    std::wstring trimmed = path;
    while (trimmed.size() > 3 && trimmed.back() == L'\\') {
        trimmed.pop_back();
    }
    const size_t slash = trimmed.find_last_of(L'\\');
    if (slash == std::wstring::npos) {
        return {};
    }
    // C:\ keeps its separator: it is the root's name.
    return slash == 2 && trimmed[1] == L':' ? trimmed.substr(0, 3) : trimmed.substr(0, slash);
}

std::wstring LeafName(const std::wstring& path) {
    std::wstring trimmed = path;
    while (!trimmed.empty() && trimmed.back() == L'\\') {
        trimmed.pop_back();
    }
    return trimmed.substr(trimmed.find_last_of(L'\\') + 1);
}

std::wstring ThisProgramFolder() {
    std::wstring self(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    self.resize(length);
    return self.substr(0, self.find_last_of(L'\\') + 1);
}

namespace {

// bcrypt.dll is no KnownDLL: imported, it would be looked for beside the
// program first, before any hardening. Loaded from System32 only, when needed.
struct BCryptCalls {
    using Open = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE*, LPCWSTR, LPCWSTR, ULONG);
    using Close = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, ULONG);
    using CreateHash = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, BCRYPT_HASH_HANDLE*, PUCHAR, ULONG,
                                         PUCHAR, ULONG, ULONG);
    using HashData = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
    using FinishHash = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
    using DestroyHash = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE);
    using GenRandom = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, ULONG);

    Open open = nullptr;
    Close close = nullptr;
    CreateHash createHash = nullptr;
    HashData hashData = nullptr;
    FinishHash finishHash = nullptr;
    DestroyHash destroyHash = nullptr;
    GenRandom genRandom = nullptr;

    bool loaded() const {
        return open && close && createHash && hashData && finishHash && destroyHash && genRandom;
    }
};

const BCryptCalls& BCrypt() {
    static const BCryptCalls calls = [] {
        BCryptCalls found;
        const wchar_t* const dll = L"bcrypt.dll";
        found.open = SystemFunction<BCryptCalls::Open>(dll, "BCryptOpenAlgorithmProvider");
        found.close = SystemFunction<BCryptCalls::Close>(dll, "BCryptCloseAlgorithmProvider");
        found.createHash = SystemFunction<BCryptCalls::CreateHash>(dll, "BCryptCreateHash");
        found.hashData = SystemFunction<BCryptCalls::HashData>(dll, "BCryptHashData");
        found.finishHash = SystemFunction<BCryptCalls::FinishHash>(dll, "BCryptFinishHash");
        found.destroyHash = SystemFunction<BCryptCalls::DestroyHash>(dll, "BCryptDestroyHash");
        found.genRandom = SystemFunction<BCryptCalls::GenRandom>(dll, "BCryptGenRandom");
        return found;
    }();
    return calls;
}

// The hash algorithm and one hash, closed on every path.
struct Sha256 {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    Sha256() {
        if (BCrypt().loaded() &&
            BCrypt().open(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0) {
            BCrypt().createHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
        }
    }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    ~Sha256() {
        if (hash != nullptr) {
            BCrypt().destroyHash(hash);
        }
        if (algorithm != nullptr) {
            BCrypt().close(algorithm, 0);
        }
    }
};

} // namespace

std::wstring BytesSha256(const std::string& bytes) {
    Sha256 sha;
    BYTE digest[32] = {};
    std::string data = bytes;
    const bool ok = sha.hash != nullptr &&
                    BCrypt().hashData(sha.hash, reinterpret_cast<PUCHAR>(data.data()),
                                      static_cast<ULONG>(data.size()), 0) == 0 &&
                    BCrypt().finishHash(sha.hash, digest, sizeof digest, 0) == 0;
    return ok ? Hex(digest, sizeof digest) : std::wstring();
}

std::wstring FileSha256(const std::wstring& path) {
    std::string bytes;
    return ReadWholeFile(path, &bytes) ? BytesSha256(bytes) : std::wstring();
}

std::wstring RandomHex(size_t count) {
    std::vector<BYTE> bytes(count);
    if (!BCrypt().loaded() ||
        BCrypt().genRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                           BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
        return {};
    }
    return Hex(bytes.data(), bytes.size());
}

bool MakeAdministratorsFolder(const std::wstring& path) {
    // Full control for SYSTEM and Administrators, inherited, and nothing else:
    // no standard user can plant a file or a DLL in what is copied there.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", SDDL_REVISION_1, &descriptor, nullptr)) {
        return false;
    }
    SECURITY_ATTRIBUTES security = {sizeof security, descriptor, FALSE};
    const bool made = CreateDirectoryW(path.c_str(), &security) != FALSE;
    const DWORD error = GetLastError();
    LocalFree(descriptor);
    SetLastError(error);
    return made;
}

} // namespace pilot

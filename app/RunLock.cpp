#include "app/RunLock.h"

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cwchar>

#include "base/SecurityRule.h"
#include "base/UniqueLocalMemory.h"

namespace {

// How often a waiting copy tries the file again.
constexpr DWORD kRetryPauseMs = 250;

// The Windows folder of the machine, never a user's own: GetWindowsDirectoryW
// may name a folder of the user's under Terminal Services.
std::wstring WindowsFolder() {
    wchar_t buffer[MAX_PATH] = {};
    const UINT length = GetSystemWindowsDirectoryW(buffer, MAX_PATH);
    return length == 0 || length >= MAX_PATH ? std::wstring() : std::wstring(buffer, length);
}

UniqueLocalMemory Descriptor(const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
        return UniqueLocalMemory();
    }
    return UniqueLocalMemory(descriptor);
}

// The access list of a descriptor the lock was given, or null. A file or mutex
// made without its descriptor gets inherited or default rights, and a null
// list set by SetSecurityInfo lets everyone in: the lock is then not taken.
PACL OwnAccessList(const UniqueLocalMemory& descriptor) {
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL list = nullptr;
    if (!descriptor || !GetSecurityDescriptorDacl(descriptor.get(), &present, &list, &defaulted)) {
        return nullptr;
    }
    if (!present || list == nullptr) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return nullptr;
    }
    return list;
}

bool IsTrustedOwner(PSID owner, const std::string& runningAccount) {
    return owner != nullptr &&
           (IsTrustedAccount(owner) ||
            (!runningAccount.empty() &&
             EqualSid(owner, const_cast<char*>(runningAccount.data())) != FALSE));
}

DWORD MillisecondsUntil(ULONGLONG deadline) {
    const ULONGLONG now = GetTickCount64();
    return now >= deadline ? 0
                           : static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, INFINITE - 1));
}

} // namespace

RunLockCalls WindowsRunLockCalls() {
    RunLockCalls calls;
    calls.folder = WindowsFolder;
    calls.trust = WindowsFileTrustCalls();
    calls.createMutex = [](const wchar_t* name, SECURITY_ATTRIBUTES* security, DWORD access) {
        return CreateMutexExW(security, name, 0, access);
    };
    calls.descriptor = Descriptor;
    return calls;
}

RunLock::RunLock(const RunLockCalls& calls, DWORD waitMs) : state_(Take(calls, waitMs)) {}

// The mutex is released before its holder closes it; the file closes last.
RunLock::~RunLock() {
    if (mutexHeld_) {
        ReleaseMutex(mutex_.get());
    }
}

// The folder is checked first, while it is held; then the file is opened,
// waited for while another copy holds it, and checked; then 2.0.0's lock is
// taken where a copy of the tool made it. Whatever is not Held lets go of
// everything.
RunLock::State RunLock::Take(const RunLockCalls& calls, DWORD waitMs) {
    const ULONGLONG deadline = GetTickCount64() + waitMs;
    const std::wstring folder = calls.folder();
    if (folder.empty()) {
        path_ = L"%SystemRoot%";
        error_ = GetLastError();
        return State::NotTaken;
    }
    const UniqueHandle held(CreateFileW(
        folder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, kOpenNoFollow, nullptr));
    if (!held.valid()) {
        path_ = folder;
        error_ = GetLastError();
        return State::NotTaken;
    }
    const std::string running = RunningAccountSid();
    bool isFolder = false;
    const std::wstring fault =
        OpenedFolderFault(held.get(), folder, calls.trust,
                          running.empty() ? nullptr : const_cast<char*>(running.data()), &isFolder);
    if (!fault.empty() || !isFolder) {
        path_ = folder;
        reason_ = fault.empty() ? L"Not A Folder" : fault;
        return State::NotSafe;
    }
    const std::wstring path = folder + L"\\" + kRunLockFileName;
    State state = OpenFile(calls, path, deadline);
    if (state == State::Held) {
        state = CheckFile(calls, path);
    }
    if (state == State::Held) {
        state = TakeEarlierLock(calls, deadline);
    }
    if (state != State::Held) {
        file_.reset();
    }
    return state;
}

// Made with its own access list when it is not there; never shared, so that a
// second copy meets a sharing violation, and tries again until the deadline.
RunLock::State RunLock::OpenFile(const RunLockCalls& calls, const std::wstring& path,
                                 ULONGLONG deadline) {
    const UniqueLocalMemory descriptor = calls.descriptor(kRunLockFileSecurity);
    if (OwnAccessList(descriptor) == nullptr) {
        return NotBuilt(path);
    }
    SECURITY_ATTRIBUTES security = {sizeof security, descriptor.get(), FALSE};
    for (;;) {
        file_.reset(CreateFileW(
            path.c_str(),
            FILE_READ_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL | WRITE_DAC | SYNCHRONIZE, 0,
            &security, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (file_.valid()) {
            return State::Held;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION) {
            path_ = path;
            error_ = error;
            return State::NotTaken;
        }
        const DWORD left = MillisecondsUntil(deadline);
        if (left == 0) {
            return State::Busy;
        }
        Sleep(std::min(kRetryPauseMs, left));
    }
}

// A file of one name, reached through no link, owned by an account the tool
// trusts; its access list is set to the tool's own again, so that a file an
// administrator made otherwise lets no standard user open it next time.
RunLock::State RunLock::CheckFile(const RunLockCalls& calls, const std::wstring& path) {
    const NameCheck name = CheckOpenedName(file_.get(), path, calls.trust);
    if (name.verdict != NameCheck::Verdict::Safe || name.isFolder) {
        path_ = path;
        reason_ = name.isFolder ? L"Folder At Its Name" : name.reason;
        return State::NotSafe;
    }
    UniqueLocalMemory current;
    DWORD error = calls.trust.security(file_.get(), path, &current);
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (error == ERROR_SUCCESS &&
        (!GetSecurityDescriptorOwner(current.get(), &owner, &defaulted) || owner == nullptr)) {
        error = ERROR_INVALID_SECURITY_DESCR;
    }
    if (error != ERROR_SUCCESS) {
        path_ = path;
        reason_ = NotCheckedReason(error);
        return State::NotSafe;
    }
    if (!IsTrustedOwner(owner, RunningAccountSid())) {
        owner_ = SidText(owner);
        return State::Foreign;
    }
    const UniqueLocalMemory own = calls.descriptor(kRunLockFileSecurity);
    const PACL list = OwnAccessList(own);
    if (list == nullptr) {
        return NotBuilt(path);
    }
    error = SetSecurityInfo(file_.get(), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, list, nullptr);
    if (error != ERROR_SUCCESS) {
        path_ = path;
        error_ = error;
        return State::NotTaken;
    }
    return State::Held;
}

// 2.0.0's mutex, made or opened; only one owned by Administrators or SYSTEM,
// which no standard user's process can have made, is waited for and held.
RunLock::State RunLock::TakeEarlierLock(const RunLockCalls& calls, ULONGLONG deadline) {
    const UniqueLocalMemory descriptor = calls.descriptor(kEarlierRunLockSecurity);
    if (OwnAccessList(descriptor) == nullptr) {
        return NotBuilt(kEarlierRunLockName);
    }
    SECURITY_ATTRIBUTES security = {sizeof security, descriptor.get(), FALSE};
    mutex_.reset(calls.createMutex(kEarlierRunLockName, &security, SYNCHRONIZE | READ_CONTROL));
    if (!mutex_.valid()) {
        return State::Held; // another kind of object, or one that shuts SYSTEM out: no copy's
    }
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    const DWORD status = GetSecurityInfo(mutex_.get(), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION,
                                         &owner, nullptr, nullptr, nullptr, &raw);
    const UniqueLocalMemory ownerDescriptor(raw);
    if (status != ERROR_SUCCESS || owner == nullptr || !IsTrustedAccount(owner)) {
        mutex_.reset();
        return State::Held;
    }
    switch (WaitForSingleObject(mutex_.get(), MillisecondsUntil(deadline))) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED: // its holder died; what it left, this run finishes
        mutexHeld_ = true;
        return State::Held;
    case WAIT_TIMEOUT:
        return State::Busy;
    default:
        break;
    }
    path_ = kEarlierRunLockName;
    error_ = GetLastError();
    return State::NotTaken;
}

// The lock's own access list could not be built (Windows is out of memory):
// nothing is made or changed without it.
RunLock::State RunLock::NotBuilt(const std::wstring& path) {
    const DWORD error = GetLastError();
    path_ = path;
    error_ = error == ERROR_SUCCESS ? static_cast<DWORD>(ERROR_INVALID_SECURITY_DESCR) : error;
    return State::NotTaken;
}

DWORD RunLockWait() {
    wchar_t text[16] = {};
    const DWORD length = GetEnvironmentVariableW(L"TAMREL_RUN_LOCK_WAIT_MS", text, ARRAYSIZE(text));
    if (length == 0 || length >= ARRAYSIZE(text)) {
        return kRunLockWaitMs;
    }
    wchar_t* end = nullptr;
    const unsigned long wait = wcstoul(text, &end, 10);
    return end != text && *end == L'\0' && wait < kRunLockWaitMs ? static_cast<DWORD>(wait)
                                                                 : kRunLockWaitMs;
}

#include "app/RunLock.h"

#include <aclapi.h>
#include <sddl.h>

#include <cwchar>
#include <memory>

namespace {

struct LocalFreeDeleter {
    void operator()(void* memory) const { LocalFree(memory); }
};

bool IsTrustedOwner(PSID owner) {
    return IsWellKnownSid(owner, WinLocalSystemSid) ||
           IsWellKnownSid(owner, WinBuiltinAdministratorsSid);
}

std::wstring SidText(PSID sid) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) {
        return std::wstring();
    }
    const std::unique_ptr<wchar_t, LocalFreeDeleter> owned(text);
    return text;
}

} // namespace

RunLockCalls WindowsRunLockCalls() {
    return {[](const wchar_t* name, SECURITY_ATTRIBUTES* security, DWORD access) {
        return CreateMutexExW(security, name, 0, access);
    }};
}

RunLock::RunLock(const RunLockCalls& calls, const wchar_t* name, DWORD waitMs)
    : state_(Take(calls, name, waitMs)) {}

RunLock::~RunLock() {
    if (state_ == State::Held) {
        ReleaseMutex(mutex_);
    }
    if (mutex_ != nullptr) {
        CloseHandle(mutex_);
    }
}

// The lock is made with its security, or opened as it is when it exists; its
// owner is checked either way before the wait, so that a lock someone else
// made is never waited for, and never taken.
RunLock::State RunLock::Take(const RunLockCalls& calls, const wchar_t* name, DWORD waitMs) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kRunLockSecurity, SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        error_ = GetLastError();
        return State::NotCreated;
    }
    const std::unique_ptr<void, LocalFreeDeleter> ownedDescriptor(descriptor);
    SECURITY_ATTRIBUTES security = {sizeof security, descriptor, FALSE};
    mutex_ = calls.create(name, &security, SYNCHRONIZE | READ_CONTROL);
    if (mutex_ == nullptr) {
        error_ = GetLastError();
        // The tool's own lock always lets SYSTEM and Administrators in.
        return error_ == ERROR_ACCESS_DENIED ? State::Foreign : State::NotCreated;
    }
    if (!IsOwnedByAdministrators()) {
        return State::Foreign;
    }
    switch (WaitForSingleObject(mutex_, waitMs)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED: // its holder died; what it left, this run finishes
        return State::Held;
    case WAIT_TIMEOUT:
        return State::Busy;
    default:
        error_ = GetLastError();
        return State::NotCreated;
    }
}

// Reads the owner; when it is neither SYSTEM nor Administrators, or cannot be
// read, keeps what is known of it for the log.
bool RunLock::IsOwnedByAdministrators() {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD status = GetSecurityInfo(mutex_, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION,
                                         &owner, nullptr, nullptr, nullptr, &descriptor);
    if (status != ERROR_SUCCESS) {
        error_ = status;
        return false;
    }
    const std::unique_ptr<void, LocalFreeDeleter> ownedDescriptor(descriptor);
    if (owner != nullptr && IsTrustedOwner(owner)) {
        return true;
    }
    owner_ = owner == nullptr ? std::wstring() : SidText(owner);
    return false;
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

#include "app/ProcessHardening.h"

#include <windows.h>

namespace {

using SetDefaultDllDirectoriesCall = BOOL(WINAPI*)(DWORD directoryFlags);
using SetProcessMitigationPolicyCall = BOOL(WINAPI*)(PROCESS_MITIGATION_POLICY policy, PVOID buffer,
                                                     SIZE_T length);

// RedirectionGuard: ProcessRedirectionTrustPolicy, whose settings are one DWORD
// of flags; EnforceRedirectionTrust is its lowest bit. Spelled out here since
// not every SDK's headers define the policy's structure.
constexpr PROCESS_MITIGATION_POLICY kRedirectionTrustPolicy =
    static_cast<PROCESS_MITIGATION_POLICY>(16);
constexpr DWORD kEnforceRedirectionTrust = 0x1;

// Looked up at run time, so that the executable imports nothing that an older
// Windows lacks.
template <typename Call> Call Kernel32Call(const char* name) {
    const FARPROC address = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name);
    return reinterpret_cast<Call>(reinterpret_cast<void (*)()>(address));
}

} // namespace

void HardenProcess() {
    // Windows 8 and later; Windows 7 only with update KB2533623.
    if (const auto setDllDirectories =
            Kernel32Call<SetDefaultDllDirectoriesCall>("SetDefaultDllDirectories")) {
        setDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
    // Windows versions without RedirectionGuard refuse the policy; the run
    // goes on without it.
    if (const auto setPolicy =
            Kernel32Call<SetProcessMitigationPolicyCall>("SetProcessMitigationPolicy")) {
        DWORD redirectionTrust = kEnforceRedirectionTrust;
        setPolicy(kRedirectionTrustPolicy, &redirectionTrust, sizeof redirectionTrust);
    }
}

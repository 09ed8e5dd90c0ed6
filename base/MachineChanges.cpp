#include "base/MachineChanges.h"

#ifdef TAMREL_STEP_CUT
#include <cstdio>
#include <cwchar>
#endif

namespace {

#ifdef TAMREL_STEP_CUT

// What the step-cut build does at which step, read from its environment.
// TAMREL_STEP_CUT_AT=N ends the process before step N. With TAMREL_STEP_CUT_HALF=1 it ends it
// half-way through step N instead, when Microsoft documents that call as able to stop there.
// TAMREL_STEP_FAIL_AT=N makes step N fail, with the error TAMREL_STEP_FAIL_ERROR names, or else
// the call's own error below. TAMREL_STEP_TRACE names a file that gets one line a step, "N name".
struct StepPlan {
    DWORD cutAt = 0;
    bool cutHalfWay = false;
    DWORD failAt = 0;
    DWORD failError = 0;
    HANDLE trace = INVALID_HANDLE_VALUE;
    DWORD steps = 0;
};

DWORD NumberFromEnvironment(const wchar_t* name) {
    wchar_t text[32] = {};
    const DWORD length = GetEnvironmentVariableW(name, text, ARRAYSIZE(text));
    return length == 0 || length >= ARRAYSIZE(text) ? 0 : wcstoul(text, nullptr, 10);
}

StepPlan ReadPlan() {
    StepPlan plan;
    plan.cutAt = NumberFromEnvironment(L"TAMREL_STEP_CUT_AT");
    plan.cutHalfWay = NumberFromEnvironment(L"TAMREL_STEP_CUT_HALF") == 1;
    plan.failAt = NumberFromEnvironment(L"TAMREL_STEP_FAIL_AT");
    plan.failError = NumberFromEnvironment(L"TAMREL_STEP_FAIL_ERROR");
    wchar_t trace[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(L"TAMREL_STEP_TRACE", trace, ARRAYSIZE(trace));
    if (length > 0 && length < ARRAYSIZE(trace)) {
        plan.trace = CreateFileW(trace, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    return plan;
}

StepPlan& Plan() {
    static StepPlan plan = ReadPlan();
    return plan;
}

void Trace(const StepPlan& plan, const char* name) {
    if (plan.trace == INVALID_HANDLE_VALUE) {
        return;
    }
    char line[96] = {};
    const int length = snprintf(line, sizeof line, "%lu %s\r\n", plan.steps, name);
    DWORD written = 0;
    WriteFile(plan.trace, line, static_cast<DWORD>(length), &written, nullptr);
}

[[noreturn]] void Cut() {
    TerminateProcess(GetCurrentProcess(), machine::kStepCutExitCode);
    ExitProcess(machine::kStepCutExitCode); // never reached: TerminateProcess does not return
}

enum class Verdict { Go, CutHalfWay, Fail };

// Counts the step; ends the process here when it is the one to cut whole.
Verdict Step(const char* name, bool canStopHalfWay) {
    StepPlan& plan = Plan();
    ++plan.steps;
    Trace(plan, name);
    if (plan.steps == plan.cutAt) {
        if (plan.cutHalfWay && canStopHalfWay) {
            return Verdict::CutHalfWay;
        }
        Cut();
    }
    return plan.steps == plan.failAt ? Verdict::Fail : Verdict::Go;
}

// The error a failed step returns: the one the plan names, or the call's own.
DWORD FailureError(DWORD ownError) {
    return Plan().failError != 0 ? Plan().failError : ownError;
}

// A registry call's failure, as its result.
LONG RegistryStep(const char* name, LONG error) {
    return Step(name, false) == Verdict::Fail ? static_cast<LONG>(FailureError(error))
                                              : ERROR_SUCCESS;
}

// A file call's failure, as FALSE and its last error.
bool FileStepFails(const char* name, DWORD error) {
    if (Step(name, false) != Verdict::Fail) {
        return false;
    }
    SetLastError(FailureError(error));
    return true;
}

#define TAMREL_REGISTRY_STEP(name, error)                                                          \
    do {                                                                                           \
        const LONG injected = RegistryStep(name, error);                                           \
        if (injected != ERROR_SUCCESS) {                                                           \
            return injected;                                                                       \
        }                                                                                          \
    } while (false)

#else

#define TAMREL_REGISTRY_STEP(name, error)                                                          \
    do {                                                                                           \
    } while (false)

#endif

} // namespace

namespace machine {

LONG CreateKey(HKEY parent, const wchar_t* path, REGSAM access, HKEY* key) {
    TAMREL_REGISTRY_STEP("CreateKey", ERROR_ACCESS_DENIED);
    return RegCreateKeyExW(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, key,
                           nullptr);
}

LONG SetValue(HKEY key, const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
    TAMREL_REGISTRY_STEP("SetValue", ERROR_ACCESS_DENIED);
    return RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), bytes);
}

LONG DeleteValue(HKEY key, const wchar_t* name) {
    TAMREL_REGISTRY_STEP("DeleteValue", ERROR_ACCESS_DENIED);
    return RegDeleteValueW(key, name);
}

LONG DeleteKey(HKEY parent, const wchar_t* path, REGSAM view) {
    TAMREL_REGISTRY_STEP("DeleteKey", ERROR_ACCESS_DENIED);
    return RegDeleteKeyExW(parent, path, view, 0);
}

LONG RenameKey(HKEY parent, const wchar_t* from, const wchar_t* to) {
    TAMREL_REGISTRY_STEP("RenameKey", ERROR_ACCESS_DENIED);
    return RegRenameKey(parent, from, to);
}

LONG FlushKey(HKEY key) {
    TAMREL_REGISTRY_STEP("FlushKey", ERROR_REGISTRY_IO_FAILED);
    return RegFlushKey(key);
}

HANDLE CreateNewFile(const wchar_t* path, DWORD access, DWORD share, DWORD flags) {
#ifdef TAMREL_STEP_CUT
    if (FileStepFails("CreateNewFile", ERROR_FILE_EXISTS)) {
        return INVALID_HANDLE_VALUE;
    }
#endif
    return CreateFileW(path, access, share, nullptr, CREATE_NEW, flags, nullptr);
}

// Cut or failed half-way, as a crash or a full disk during the write leaves
// it, the first half of the bytes is written.
BOOL WriteToFile(HANDLE file, const void* data, DWORD bytes, DWORD* written) {
#ifdef TAMREL_STEP_CUT
    const Verdict verdict = Step("WriteToFile", true);
    if (verdict != Verdict::Go) {
        WriteFile(file, data, bytes / 2, written, nullptr);
        if (verdict == Verdict::CutHalfWay) {
            Cut();
        }
        SetLastError(FailureError(ERROR_DISK_FULL));
        return FALSE;
    }
#endif
    return WriteFile(file, data, bytes, written, nullptr);
}

BOOL FlushFile(HANDLE file) {
#ifdef TAMREL_STEP_CUT
    if (FileStepFails("FlushFile", ERROR_DISK_FULL)) {
        return FALSE;
    }
#endif
    return FlushFileBuffers(file);
}

BOOL SetFileInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information,
                        DWORD bytes) {
#ifdef TAMREL_STEP_CUT
    if (FileStepFails("SetFileInformation", ERROR_ACCESS_DENIED)) {
        return FALSE;
    }
#endif
    return SetFileInformationByHandle(file, kind, information, bytes);
}

// Cut half-way, or failed with ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 (1177, its own error here), it
// leaves what Microsoft's ReplaceFileW page documents for that error. The replaced file is under
// the backup name, the replacement under its own, and nothing has the replaced file's name.
// Failed with any other error, each file keeps its name. The page says so, when a backup name is
// given, of ERROR_UNABLE_TO_REMOVE_REPLACED (1175) and ERROR_UNABLE_TO_MOVE_REPLACEMENT (1176).
BOOL ReplaceWithBackup(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup) {
#ifdef TAMREL_STEP_CUT
    const Verdict verdict = Step("ReplaceWithBackup", true);
    if (verdict != Verdict::Go) {
        const DWORD error = FailureError(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
        if (verdict == Verdict::CutHalfWay || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
            MoveFileExW(replaced, backup, MOVEFILE_REPLACE_EXISTING);
        }
        if (verdict == Verdict::CutHalfWay) {
            Cut();
        }
        SetLastError(error);
        return FALSE;
    }
#endif
    return ReplaceFileW(replaced, replacement, backup, 0, nullptr, nullptr);
}

} // namespace machine

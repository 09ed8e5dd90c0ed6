/*
 * Runs a program to its end or its timeout and hands back its exit code and output. RunProgram
 * sends both output streams to one file, holds the program in a job object so that its children
 * end with it, and reads the file back afterwards. Quoted helps callers build the command line.
 */
#include "pilot/PilotProcess.h"

#include "base/UniqueHandle.h"
#include "pilot/PilotFiles.h"

namespace pilot {

bool IsWine() {
    // ntdll is mapped into every process, so a handle to the loaded module is enough.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::wstring Quoted(const std::wstring& path) {
    return path.find(L' ') == std::wstring::npos ? path : L"\"" + path + L"\"";
}

ProcessRun RunProgram(const std::wstring& commandLine, const std::wstring& workFolder,
                      const std::wstring& outputFile, DWORD timeoutMs) {
    ProcessRun run;
    // Only inheritable handles reach the program as its standard streams.
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    UniqueHandle output(CreateFileW(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                    &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    UniqueHandle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inheritable, OPEN_EXISTING, 0, nullptr));
    if (!output.valid() || !input.valid()) {
        run.startError = GetLastError();
        return run;
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    startup.hStdOutput = output.get();
    startup.hStdError = output.get();
    // Closing the job ends whatever the program left running.
    const UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
    if (job.valid()) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                sizeof limits);
    }
    PROCESS_INFORMATION started = {};
    // CreateProcessW may write into the command line, so it gets a copy.
    std::wstring line = commandLine;
    // Suspended, so that the program is in the job before it can start children outside it.
    run.started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                 CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, nullptr,
                                 workFolder.empty() ? nullptr : workFolder.c_str(), &startup,
                                 &started) != FALSE;
    run.startError = run.started ? 0 : GetLastError();
    const UniqueHandle process(started.hProcess), thread(started.hThread);
    // The program holds its own copies; ours would keep the output file open for writing while it
    // is read below.
    output.reset();
    input.reset();
    if (run.started) {
        if (job.valid()) {
            AssignProcessToJobObject(job.get(), process.get());
        }
        ResumeThread(thread.get());
        if (WaitForSingleObject(process.get(), timeoutMs) == WAIT_TIMEOUT) {
            run.timedOut = true;
            // Ending the job takes the children along. Without a job only the program itself can
            // be ended.
            if (!job.valid() || !TerminateJobObject(job.get(), 1)) {
                TerminateProcess(process.get(), 1);
            }
            // Termination finishes in the background; this gives it up to 10 seconds before the
            // exit code is read.
            WaitForSingleObject(process.get(), 10000);
        }
        GetExitCodeProcess(process.get(), &run.exitCode);
    }
    // After a timeout this still returns what was written until then, for the caller's message.
    ReadWholeFile(outputFile, &run.output);
    return run;
}

} // namespace pilot

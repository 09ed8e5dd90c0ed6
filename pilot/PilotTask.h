#pragma once

#include <windows.h>

#include <string>

namespace pilot {

// A program run as SYSTEM by Task Scheduler, as Intune's and Configuration
// Manager's agents run the tool: defined by a task XML, started on demand,
// and judged by the result Task Scheduler itself recorded.

struct TaskAction {
    std::wstring program;
    std::wstring arguments;
    std::wstring workingFolder;
};

// Task Scheduler's time limit for the pilot's tasks, in minutes.
constexpr unsigned kTaskTimeLimitMinutes = 10;

// The task's definition (Task Scheduler schema 1.2): the principal S-1-5-18
// at the highest run level; DisallowStartIfOnBatteries and
// StopIfGoingOnBatteries false, whose defaults (true) would keep it from
// starting on a laptop on battery; no trigger; the time limit.
std::wstring TaskXml(const TaskAction& action);
// The XML as a file holds it: UTF-16LE with a byte order mark, as its
// declaration says.
std::string TaskXmlFileBytes(const std::wstring& xml);

// Task Scheduler's codes for a task that has not run yet, and for one running.
constexpr LONG kTaskHasNotRun = 0x00041303;     // SCHED_S_TASK_HAS_NOT_RUN
constexpr LONG kTaskIsRunning = 0x00041301;     // SCHED_S_TASK_RUNNING
constexpr DWORD kAnotherRunHoldsTheLock = 1618; // the tool's exit without a LastRun

struct TaskRun {
    bool ended = false;                   // registered, started, and ended in time
    LONG lastTaskResult = kTaskHasNotRun; // IRegisteredTask::get_LastTaskResult
    std::string problem;                  // why it did not end, when it did not
};
// Registers the task under name (replacing one of that name), runs it, waits
// until Task Scheduler says it ended, reads its last run result and deletes
// it. COM must be initialised on this thread.
TaskRun RunAsSystemTask(const std::wstring& name, const std::wstring& xml, DWORD timeoutMs);

// Task Scheduler's last run result beside the ExitCode the tool wrote to
// LastRun (hasLastRun false when it wrote none). They agree when the codes
// are equal, or when the result is 1618 and there is no LastRun (a run that
// found the lock held writes none). 0x41303, "has not yet run", and 0x41301,
// "running", never agree: the tool did not run, or did not end.
struct Agreement {
    bool agrees = false;
    std::string text; // both codes, and what they mean together
};
Agreement CompareExitCodes(LONG lastTaskResult, bool hasLastRun, DWORD lastRunExitCode);

} // namespace pilot

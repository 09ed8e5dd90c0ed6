#include "pilot/PilotTask.h"

#include <oleauto.h>
#include <taskschd.h>
#include <wrl/client.h>

#include "pilot/PilotProcess.h"
#include "pilot/PilotText.h"

using Microsoft::WRL::ComPtr;

namespace pilot {

namespace {

std::wstring XmlText(const std::wstring& text) {
    return Wide(XmlEscaped(Utf8(text)));
}

// Owns a BSTR for one call. OLEAUT32's functions are taken from System32
// (SystemFunction), not imported.
class Bstr {
  public:
    explicit Bstr(const std::wstring& text)
        : text_(Allocate() != nullptr ? Allocate()(text.c_str()) : nullptr) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() {
        if (text_ != nullptr) {
            Free()(text_);
        }
    }
    BSTR get() const { return text_; }

  private:
    static decltype(&SysAllocString) Allocate() {
        static const auto allocate =
            SystemFunction<decltype(&SysAllocString)>(L"oleaut32.dll", "SysAllocString");
        return allocate;
    }
    static decltype(&SysFreeString) Free() {
        static const auto release =
            SystemFunction<decltype(&SysFreeString)>(L"oleaut32.dll", "SysFreeString");
        return release;
    }

    BSTR text_;
};

// VT_EMPTY, as VariantInit makes it.
VARIANT Empty() {
    VARIANT empty = {};
    empty.vt = VT_EMPTY;
    return empty;
}

std::string Hresult(HRESULT hr) {
    return Utf8(HexDword(static_cast<DWORD>(hr)));
}

HRESULT Register(const std::wstring& name, const std::wstring& xml, ComPtr<ITaskFolder>* folder,
                 ComPtr<IRegisteredTask>* task) {
    ComPtr<ITaskService> service;
    HRESULT hr = CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_PPV_ARGS(&service));
    if (SUCCEEDED(hr)) {
        hr = service->Connect(Empty(), Empty(), Empty(), Empty());
    }
    const Bstr root(L"\\");
    if (SUCCEEDED(hr)) {
        hr = service->GetFolder(root.get(), folder->ReleaseAndGetAddressOf());
    }
    const Bstr systemName(L"SYSTEM");
    VARIANT system = Empty();
    system.vt = VT_BSTR;
    system.bstrVal = systemName.get();
    const Bstr path(name), text(xml);
    if (SUCCEEDED(hr)) {
        // A task of the name left by a run cut short would keep its last
        // result: the new one starts without any.
        (*folder)->DeleteTask(path.get(), 0);
        hr = (*folder)->RegisterTask(path.get(), text.get(), TASK_CREATE_OR_UPDATE, system, Empty(),
                                     TASK_LOGON_SERVICE_ACCOUNT, Empty(),
                                     task->ReleaseAndGetAddressOf());
    }
    return hr;
}

// Until Task Scheduler has a result of this run: ready again, and its last
// result neither "running" nor "has not yet run".
bool WaitForTheEnd(IRegisteredTask* task, DWORD timeoutMs, LONG* result) {
    for (DWORD waited = 0; waited < timeoutMs; waited += 500) {
        Sleep(500);
        TASK_STATE state = TASK_STATE_UNKNOWN;
        if (FAILED(task->get_State(&state)) || FAILED(task->get_LastTaskResult(result))) {
            continue;
        }
        if (state != TASK_STATE_RUNNING && state != TASK_STATE_QUEUED &&
            *result != kTaskIsRunning && *result != kTaskHasNotRun) {
            return true;
        }
    }
    return false;
}

} // namespace

std::wstring TaskXml(const TaskAction& action) {
    return L"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
           L"<Task version=\"1.2\" "
           L"xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\r\n"
           L"  <RegistrationInfo>\r\n"
           L"    <Description>A step of the TamrelShortCutUpdate pilot, run as SYSTEM as a "
           L"deployment runs it; the pilot deletes it.</Description>\r\n"
           L"  </RegistrationInfo>\r\n"
           L"  <Principals>\r\n"
           L"    <Principal id=\"LocalSystem\">\r\n"
           L"      <UserId>S-1-5-18</UserId>\r\n"
           L"      <RunLevel>HighestAvailable</RunLevel>\r\n"
           L"    </Principal>\r\n"
           L"  </Principals>\r\n"
           L"  <Settings>\r\n"
           L"    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\r\n"
           L"    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\r\n"
           L"    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\r\n"
           L"    <AllowHardTerminate>true</AllowHardTerminate>\r\n"
           L"    <AllowStartOnDemand>true</AllowStartOnDemand>\r\n"
           L"    <Enabled>true</Enabled>\r\n"
           L"    <ExecutionTimeLimit>PT" +
           std::to_wstring(kTaskTimeLimitMinutes) +
           L"M</ExecutionTimeLimit>\r\n"
           L"    <Priority>7</Priority>\r\n"
           L"  </Settings>\r\n"
           L"  <Actions Context=\"LocalSystem\">\r\n"
           L"    <Exec>\r\n"
           L"      <Command>" +
           XmlText(action.program) +
           L"</Command>\r\n"
           L"      <Arguments>" +
           XmlText(action.arguments) +
           L"</Arguments>\r\n"
           L"      <WorkingDirectory>" +
           XmlText(action.workingFolder) +
           L"</WorkingDirectory>\r\n"
           L"    </Exec>\r\n"
           L"  </Actions>\r\n"
           L"</Task>\r\n";
}

std::string TaskXmlFileBytes(const std::wstring& xml) {
    std::string bytes = "\xFF\xFE";
    for (const wchar_t c : xml) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>((c >> 8) & 0xFF);
    }
    return bytes;
}

TaskRun RunAsSystemTask(const std::wstring& name, const std::wstring& xml, DWORD timeoutMs) {
    TaskRun run;
    ComPtr<ITaskFolder> folder;
    ComPtr<IRegisteredTask> task;
    HRESULT hr = Register(name, xml, &folder, &task);
    if (FAILED(hr)) {
        run.problem = "Task Scheduler did not register the task (" + Hresult(hr) + ")";
        return run;
    }
    ComPtr<IRunningTask> running;
    hr = task->Run(Empty(), &running);
    if (FAILED(hr)) {
        run.problem = "Task Scheduler did not start the task (" + Hresult(hr) + ")";
    } else if (WaitForTheEnd(task.Get(), timeoutMs, &run.lastTaskResult)) {
        run.ended = true;
    } else {
        task->Stop(0);
        run.problem = "the task did not end within " + std::to_string(timeoutMs / 60000) +
                      " minutes; Task Scheduler's last run result is " +
                      Hresult(run.lastTaskResult);
    }
    running.Reset();
    const Bstr path(name);
    folder->DeleteTask(path.get(), 0);
    return run;
}

Agreement CompareExitCodes(LONG lastTaskResult, bool hasLastRun, DWORD lastRunExitCode) {
    const std::string task = "Task Scheduler's last run result " + Hresult(lastTaskResult) + " (" +
                             std::to_string(static_cast<DWORD>(lastTaskResult)) + ")";
    const std::string lastRun =
        hasLastRun ? "LastRun's ExitCode " + std::to_string(lastRunExitCode) : "no LastRun";
    if (lastTaskResult == kTaskHasNotRun) {
        return {false, task + ", \"has not yet run\", and " + lastRun + ": the tool never started"};
    }
    if (lastTaskResult == kTaskIsRunning) {
        return {false, task + ", \"running\", and " + lastRun + ": the tool had not ended"};
    }
    if (hasLastRun && static_cast<DWORD>(lastTaskResult) == lastRunExitCode) {
        return {true, task + " and " + lastRun + " agree"};
    }
    if (!hasLastRun && static_cast<DWORD>(lastTaskResult) == kAnotherRunHoldsTheLock) {
        return {true, task + " and " + lastRun +
                          " agree: another run held the lock, and such a run writes no LastRun"};
    }
    return {false, task + " and " + lastRun + " disagree"};
}

} // namespace pilot

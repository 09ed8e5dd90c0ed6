#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "app/PrinterDetails.h"

struct ListedProfile;
struct ShortCutLocation;

inline constexpr const wchar_t* kLogFileName = L"TamrelShortCutUpdate.txt";

// The one object of a run: the printer table, the open log, and the
// per-printer checks and actions of the patch pass.
class PrinterShortCutUpdate {
  public:
    PrinterShortCutUpdate() = default;
    PrinterShortCutUpdate(const PrinterShortCutUpdate&) = delete;
    PrinterShortCutUpdate& operator=(const PrinterShortCutUpdate&) = delete;
    virtual ~PrinterShortCutUpdate();

    int InitPrinterList();
    // Opens the log and patches every installed, unpatched model; true when at
    // least one model went through the patch steps.
    bool Run();

    // registry/
    bool IsPrinterInstalled(const std::wstring& printerName, const std::wstring& productGuid);
    // With allUsers: finds, once per run, which user profiles hold each model's
    // per-user key, and logs what it could not read and how many it read.
    void ReadUserProfiles();
    DWORD IsPatchApplied(const std::wstring& productGuid);
    bool SetPatchFlag(const std::wstring& productGuid);

    // shortcut/
    HRESULT UpdateShortCut(const std::wstring& linkPath);
    HRESULT ReportUnreachableShortCut(const std::wstring& linkPath);

    HANDLE logFile = INVALID_HANDLE_VALUE;
    PrinterDetails printers[kPrinterCount];
    // /AllUsers: a model counts as set up when any user profile of the machine
    // holds its per-user key, rather than only the running account's.
    bool allUsers = false;

  private:
    bool IsSetUpForAnyUser(const std::wstring& printerName);
    LONG ReadProfileHive(const ListedProfile& profile);
    void RecordUserKeys(const std::wstring& sid, const std::wstring& hiveRoot);
    void PatchPrinter(const PrinterDetails& printer);
    void PatchShortCut(const ShortCutLocation& link);

    // Model name -> the SIDs of the profiles that have it set up, in the order read.
    std::map<std::wstring, std::vector<std::wstring>> usersOfPrinter_;
};

#pragma once

#include <windows.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/ComApartment.h"
#include "base/PublicNames.h"
#include "app/PrinterDetails.h"
#include "log/PatchLog.h"
#include "profiles/LoadedHive.h"
#include "registry/CheckedKey.h"
#include "registry/PreviousArguments.h"
#include "shortcut/ShortCutFiles.h"
#include "shortcut/ShortCutHandles.h"
#include "shortcut/ShortCutLocation.h"
#include "shortcut/ShortCutUpdate.h"

struct ShortCutUndo;

// How far /Undo got, in the order the exit code ranks them: a run with a
// model of each of the last two kinds exits as Unfinished.
enum class UndoState {
    Done, // nothing of the patch is left (exit 0)
    // What a shortcut carried before the patch cannot be known by any /Undo:
    // it carries the patch and has no record, its record is no text the tool
    // wrote, or the file at its name is no shell link, or one the shell-link
    // object cannot load (exit 3).
    ArgumentsUnknown,
    Unfinished, // something is left that a later /Undo can finish (exit 2)
};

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
    // With allUsers: some model was left unflagged because one of its
    // shortcuts is there but was not changed, or because the profile search
    // could not read every profile and found it in none it read, or a
    // shortcut a cut run left under its backup name could not be put back; a
    // later run tries it again.
    bool IsIncomplete() const { return incomplete_; }
    // /Undo: opens the log and puts back, for every model, what the patch
    // replaced in its shortcuts, then removes the model's flag.
    UndoState Undo();

    // registry/
    bool IsPrinterInstalled(const std::wstring& printerName, const std::wstring& productGuid);
    DWORD IsPatchApplied(const std::wstring& productGuid);
    bool SetPatchFlag(const std::wstring& productGuid);
    LONG RemovePatchFlag(const std::wstring& productGuid);

    // After an allUsers run: the GUIDs of the models installed for the
    // machine and unflagged that a complete search found in no user profile;
    // empty when the search was not complete.
    std::vector<std::wstring> NotSetUpModels();

    // app/ShortCutRecovery.cpp. Before any model is judged, whatever its
    // flag, installation or profiles: what a cut or failed run left beside
    // any of the models' shortcuts is put back or removed, each step logged.
    // false when a shortcut lies under its backup name and could not be put
    // back.
    bool RecoverShortCuts();

    // app/AllUsersCheck.cpp, through the profile search of profiles/.
    // With allUsers: unloads the hives earlier copies left mounted, then finds,
    // once per run, which user profiles hold the per-user key of each model the
    // pass could patch, and logs what it could not read or unload and how many
    // profiles it read.
    void ReadUserProfiles();

    // shortcut/
    HRESULT UpdateShortCut(const ShortCutLocation& link, const KeepArguments& keepPrevious);
    HRESULT ReportUnreachableShortCut(const std::wstring& linkPath);
    // The "!!" line of a path a check found unsafe; kPathNotSafe.
    HRESULT ReportPathNotSafe(const Refusal& refusal);
    // The "!!" line of a backup that a recovery could not put back;
    // nothing when error is ERROR_SUCCESS.
    void ReportShortCutNotPutBack(const std::wstring& linkPath, DWORD error);

    // Writes one line to the log; the run's "!!" lines are also kept in
    // problems, without their leading spaces.
    void Log(const std::wstring& text);

    UniqueHandle logFile;
    std::vector<std::wstring> problems;
    // From the first shortcut a run sets out to change (or put back) to its end, its thread
    // stays in a COM apartment: each shortcut's own entry then finds it entered, and its leaving
    // does not tear COM down. A run with no shortcut to change never enters COM.
    std::optional<ComApartment> runApartment;
    void StayInApartment() {
        if (!runApartment) {
            runApartment.emplace();
        }
    }
    PrinterDetails printers[kPrinterCount];
    // /AllUsers: a model counts as set up when any user profile of the machine
    // holds its per-user key, rather than only the running account's.
    bool allUsers = false;
    // How users' hive files are mounted for allUsers; tests put in calls that
    // act as Windows does where Wine is laxer.
    HiveCalls hiveCalls = WindowsHiveCalls();
    // How the log file is made; tests put in calls that act as Windows does
    // with links at its name, which Wine cannot make.
    LogFileCalls logFileCalls = WindowsLogFileCalls();
    // How a saved shortcut is put in place; tests put in calls that fail as
    // Windows documents it can.
    ReplaceCalls replaceCalls = WindowsReplaceCalls();
    // How the shortcut's folders and names are checked; tests put in calls
    // that answer as Windows can where Wine cannot: a reparse tag, an owner,
    // an access list.
    FileTrustCalls trustCalls = WindowsFileTrustCalls();
    // How the keys whose values a run trusts are checked; tests put in calls
    // that answer as Windows can where Wine cannot.
    KeyTrustCalls keyTrustCalls = WindowsKeyTrustCalls();

  private:
    // registry/
    bool IsInstalledForMachine(const std::wstring& productGuid);
    // Installed for the machine and not patched yet: the pass patches it if any
    // user has it set up.
    bool IsCandidate(const PrinterDetails& printer);

    // app/AllUsersCheck.cpp
    std::vector<std::wstring> UserKeysOfCandidates();
    bool IsSetUpForAnyUser(const std::wstring& printerName);
    void ReportUndecided(const PrinterDetails& printer);
    bool IsSearchComplete() const { return notSearched_.empty(); }

    void PatchPrinter(const PrinterDetails& printer);
    // true when the shortcut now carries the argument, or is not there (and
    // no backup of it waits under the backup name).
    bool PatchShortCut(const ShortCutLocation& link, const std::wstring& productGuid,
                       ShortCutPlace place);

    // app/UndoPass.cpp
    UndoState UndoPrinter(const PrinterDetails& printer);
    UndoState RefuseRecords(const PrinterDetails& printer, const CheckedKey& patchRun);
    UndoState RestoreOrLeave(const ShortCutUndo& shortCut, const std::wstring& productGuid,
                             bool flagSet);
    UndoState ForgetRecord(const std::wstring& productGuid, ShortCutPlace place);
    UndoState ForgetFlag(const std::wstring& productGuid);

    // Per-user key path -> the SIDs of the profiles read that hold it, in the order read.
    std::map<std::wstring, std::vector<std::wstring>> profilesWithKey_;
    bool incomplete_ = false;
    // What the search could not read: profiles, and hives earlier copies left
    // mounted that could not be unloaded. None: the search was complete.
    std::vector<std::wstring> notSearched_;
};

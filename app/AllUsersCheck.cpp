#include "app/PrinterShortCutUpdate.h"
#include "log/LogMessages.h"
#include "log/PatchLog.h"
#include "profiles/LeftoverMounts.h"
#include "profiles/UserKeySearch.h"
#include "registry/RegistryPaths.h"

namespace {

std::wstring LeftoverLine(const LeftoverMount& leftover) {
    const std::wstring path = HiveMountPath(leftover.mountName);
    return leftover.error == ERROR_SUCCESS
               ? kLeftoverUnloaded + path
               : kLeftoverNotUnloaded + path + ErrorText(leftover.error);
}

std::wstring NoteLine(const ProfileNote& note) {
    const std::wstring where = note.profile + L", " + note.place;
    switch (note.kind) {
    case ProfileNote::Kind::NotRead:
        return kProfileNotRead + where + ErrorText(note.error);
    case ProfileNote::Kind::NotUnloaded:
        return kProfileNotUnloaded + where + ErrorText(note.error);
    case ProfileNote::Kind::FailedState:
        break;
    }
    return kProfileFailedState + where;
}

} // namespace

// Before anything else, what earlier copies left mounted goes; then only the
// models that the pass could patch are looked for, so that a machine without
// them, or one patched before, has no user's hive mounted at all.
void PrinterShortCutUpdate::ReadUserProfiles() {
    for (const LeftoverMount& leftover : UnloadLeftoverMounts(hiveCalls)) {
        WriteLog(LeftoverLine(leftover), &logFile);
    }
    SearchReport report = UserKeySearch(hiveCalls, UserKeysOfCandidates()).Find();
    for (const ProfileNote& note : report.notes) {
        WriteLog(NoteLine(note), &logFile);
    }
    WriteLog(kProfilesRead + std::to_wstring(report.profilesRead), &logFile);
    if (report.profilesUnchanged > 0) {
        WriteLog(kProfilesUnchanged + std::to_wstring(report.profilesUnchanged), &logFile);
    }
    profilesWithKey_ = std::move(report.holders);
}

std::vector<std::wstring> PrinterShortCutUpdate::UserKeysOfCandidates() {
    std::vector<std::wstring> keyPaths;
    for (const PrinterDetails& printer : printers) {
        if (IsCandidate(printer)) {
            keyPaths.push_back(UserInstallKeyPath(printer.printerName));
        }
    }
    return keyPaths;
}

bool PrinterShortCutUpdate::IsSetUpForAnyUser(const std::wstring& printerName) {
    const auto found = profilesWithKey_.find(UserInstallKeyPath(printerName));
    if (found == profilesWithKey_.end()) {
        return false;
    }
    WriteLog(kInstalledPrinter + printerName, &logFile);
    WriteLog(kRegistryCheckSuccess, &logFile);
    for (const std::wstring& sid : found->second) {
        WriteLog(kUserProfile + sid, &logFile);
    }
    return true;
}

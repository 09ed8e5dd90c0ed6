#include "tests/support/ExpectedLog.h"
#include "tests/support/ScratchMachine.h"
#include "tests/support/UnixLinks.h"

#include <aclapi.h>
#include <sddl.h>

#include <functional>

#include "base/UniqueLocalMemory.h"

// What a standard user who may write a shortcut's folder can plant there, met
// by the real tool as SYSTEM meets it: a hard link at each of the shortcut's
// three names, a folder linked elsewhere, a folder anyone may write. Each
// leads to a victim elsewhere on drive C:, which keeps its name, its bytes and
// its names after a patch and after an /Undo.
namespace {

const PrinterTableRow& kModel = kPrinterTable[2];
const std::wstring kVictims = L"C:\\TamrelVictims";

std::wstring GroupFolder() {
    const std::wstring link = ScratchMachine::ProgramGroupLink(kModel);
    return link.substr(0, link.rfind(L'\\'));
}

// Grants Everyone the right to write the folder, as a loosened installer or
// a company's policy may; under Wine the folder becomes writable by others
// (mode o+w), which Wine reports as such an entry.
void LetEveryoneWrite(const std::wstring& folder) {
    PSECURITY_DESCRIPTOR raw = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;WD)", SDDL_REVISION_1, &raw,
        nullptr));
    const UniqueLocalMemory descriptor(raw);
    BOOL present = FALSE, defaulted = FALSE;
    PACL list = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(raw, &present, &list, &defaulted));
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              SetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION, nullptr, nullptr, list, nullptr));
}

struct Plant {
    const char* name;
    // Plants the link at the model's shortcuts, leading to victim; false when
    // this platform cannot make it.
    std::function<bool(const std::wstring& victim)> plant;
    DWORD victimNames; // how many names the victim has after each run
    bool patchedFirst; // the model is patched before the plant, for /Undo to meet it
    DWORD patchExit;
    DWORD undoExit;
    // The log lines of each run after the start line.
    std::function<std::vector<std::wstring>()> patchLines;
    std::function<std::vector<std::wstring>()> undoLines;
};

std::vector<std::wstring> Lines(std::vector<std::wstring> first,
                                const std::vector<std::wstring>& more) {
    Append(&first, more);
    return first;
}

std::vector<std::wstring> ShortCutPatched(const std::wstring& link) {
    return {PathLine(link), kArgumentAdded};
}

std::vector<std::wstring> ShortCutRefused(const std::wstring& link, const std::wstring& where,
                                          const std::wstring& reason) {
    return {PathLine(link), NotSafeLine(where, reason)};
}

std::vector<std::wstring> FlaggedLines() {
    return {FlagPathLine(kModel), kFlagAddedLine, kCompletedLine};
}

std::vector<std::wstring> UnflaggedLines() {
    return {FlagNotSetLine(kModel), kIncompleteLine};
}

// An /Undo of the model: what became of each shortcut, then the flag's line
// and the result.
std::vector<std::wstring> UndoLines(const std::vector<std::wstring>& desktop,
                                    const std::vector<std::wstring>& group,
                                    const std::vector<std::wstring>& end) {
    std::vector<std::wstring> lines = {UndoingLine(kModel),
                                       PathLine(ScratchMachine::DesktopLink(kModel))};
    Append(&lines, desktop);
    lines.push_back(PathLine(ScratchMachine::ProgramGroupLink(kModel)));
    Append(&lines, group);
    Append(&lines, end);
    return lines;
}

const std::vector<std::wstring> kUndoneLines = {FlagRemovedLine(kModel), kUndoCompletedLine};

bool HardLinkAt(const std::wstring& name, const std::wstring& victim) {
    return CreateHardLinkW(name.c_str(), victim.c_str(), nullptr) != FALSE;
}

// A hard link at one of the tool's own names beside the desktop shortcut: the
// run's recovery, before any model, removes that name and only it.
Plant HardLinkAtOwnName(const char* name, const std::wstring& suffix) {
    const std::wstring desktop = ScratchMachine::DesktopLink(kModel);
    const std::wstring group = ScratchMachine::ProgramGroupLink(kModel);
    return {name,
            [desktop, suffix](const std::wstring& victim) {
                return HardLinkAt(desktop + suffix, victim);
            },
            1,
            false,
            0,
            0,
            [=] {
                std::vector<std::wstring> lines =
                    Lines(ModelLines(kModel), Lines(ShortCutPatched(desktop),
                                                    Lines(ShortCutPatched(group), FlaggedLines())));
                lines.insert(lines.begin() + 1, LeftoverRemovedLine(desktop + suffix));
                return lines;
            },
            [] { return UndoLines({kRestoredLine}, {kRestoredLine}, kUndoneLines); }};
}

std::vector<Plant> Plants() {
    const std::wstring desktop = ScratchMachine::DesktopLink(kModel);
    const std::wstring group = ScratchMachine::ProgramGroupLink(kModel);
    const std::wstring everyone = L"Writable By S-1-1-0";
    return {
        {"HardLinkAtTheShortCut",
         [desktop](const std::wstring& victim) {
             return DeleteFileW(desktop.c_str()) && HardLinkAt(desktop, victim);
         },
         2, false, 4, 0,
         [=] {
             return Lines(ModelLines(kModel),
                          Lines(ShortCutRefused(desktop, desktop, L"File With 2 Names"),
                                Lines(ShortCutPatched(group), UnflaggedLines())));
         },
         [] { return UndoLines({kNothingRecordedLine}, {kRestoredLine}, kUndoneLines); }},
        // The tool's own names: the planted name goes, and only it.
        HardLinkAtOwnName("HardLinkAtTheNewFile", L".TamrelNew"),
        HardLinkAtOwnName("HardLinkAtTheBackup", L".TamrelBackup"),
        {"LinkedShortCutFolder",
         [](const std::wstring& victim) {
             const std::wstring target = victim.substr(0, victim.rfind(L'\\'));
             RemoveAll(GroupFolder());
             return LinkFolder(GroupFolder(), target);
         },
         1, false, 4, 0,
         [=] {
             return Lines(
                 ModelLines(kModel),
                 Lines(ShortCutPatched(desktop),
                       Lines(ShortCutRefused(group, GroupFolder(), L"Reached Through A Link"),
                             UnflaggedLines())));
         },
         [] { return UndoLines({kRestoredLine}, {kNothingRecordedLine}, kUndoneLines); }},
        {"ShortCutFolderEveryoneMayWrite",
         [group](const std::wstring& victim) {
             LetEveryoneWrite(GroupFolder());
             return HardLinkAt(group + L".TamrelNew", victim);
         },
         2, false, 4, 0,
         [=] {
             return Lines(
                 ModelLines(kModel),
                 Lines(ShortCutPatched(desktop),
                       Lines(ShortCutRefused(group, GroupFolder(), everyone), UnflaggedLines())));
         },
         [] { return UndoLines({kRestoredLine}, {kNothingRecordedLine}, kUndoneLines); }},
        // Loosened after the patch: /Undo leaves the shortcut and keeps the
        // flag and its record for a later /Undo.
        {"UndoMeetsAFolderEveryoneMayWrite",
         [group](const std::wstring& victim) {
             LetEveryoneWrite(GroupFolder());
             return HardLinkAt(group + L".TamrelBackup", victim);
         },
         2, true, 0, 2, [] { return std::vector<std::wstring>{}; },
         [=] {
             return UndoLines({kRestoredLine}, {NotSafeLine(GroupFolder(), everyone)},
                              {FlagKeptLine(kModel), kUndoUnfinishedLine});
         }},
    };
}

struct PlantedRun {
    ToolBuild build;
    Plant plant;
};

void PrintTo(const PlantedRun& run, std::ostream* out) {
    *out << run.plant.name << " met by " << run.build.name;
}

// The model installed with both shortcuts, and a victim outside its folders.
class VictimMachine : public ScratchMachine {
  protected:
    void SetUp() override {
        ScratchMachine::SetUp();
        ClearVictims();
        Install(kModel);
        CreateBothShortCuts(kModel);
        // The victim is a shell link too, so that a patch that reached it would show.
        victim_ = kVictims + L"\\" + kModel.printerName + L"\\" + kModel.printerName + L".lnk";
        CreateFolders(kVictims + L"\\" + kModel.printerName);
        CreateShortCut(victim_, WithArguments(L"/victim"));
        victimBytes_ = FileBytes(victim_);
    }

    void TearDown() override {
        ClearVictims();
        ScratchMachine::TearDown();
    }

    // The linked folder goes first, by its link alone; a read-only victim
    // keeps its names beside the shortcut until its attribute goes.
    void ClearVictims() {
        const DWORD attributes = GetFileAttributesW(GroupFolder().c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            EXPECT_TRUE(UnlinkFolder(GroupFolder()));
        }
        SetFileAttributesW(victim_.c_str(), FILE_ATTRIBUTE_NORMAL);
        for (const wchar_t* suffix : {L".TamrelNew", L".TamrelBackup"}) {
            DeleteFileW((DesktopLink(kModel) + suffix).c_str());
        }
        RemoveAll(kVictims);
    }

    void ExpectVictimUntouched(const char* after, DWORD names) {
        SCOPED_TRACE(after);
        EXPECT_EQ(victimBytes_, FileBytes(victim_));
        EXPECT_EQ(names, NameCount(victim_));
    }

    std::wstring victim_;
    std::string victimBytes_;
};

class UnsafePath : public VictimMachine, public testing::WithParamInterface<PlantedRun> {
  protected:
    ToolRun Run(const std::wstring& arguments) {
        return RunTool(GetParam().build, TempFolder(), arguments);
    }
};

TEST_P(UnsafePath, NeverLeadsTheToolToAnotherFile) {
    const Plant& plant = GetParam().plant;
    if (plant.patchedFirst) {
        ASSERT_EQ(0u, Run(L"/AllUsers").exitCode);
    }
    if (!plant.plant(victim_)) {
        ASSERT_FALSE(UnderWine()) << "Wine makes every one of these links";
        GTEST_SKIP() << "only Wine makes a Unix link; the reparse-point tests through a seam "
                        "cover Windows' links";
    }
    if (!plant.patchedFirst) {
        const ToolRun patch = Run(L"/AllUsers");
        EXPECT_EQ(plant.patchExit, patch.exitCode);
        EXPECT_EQ(LogText(plant.patchLines()), patch.log);
        EXPECT_EQ(plant.patchExit == 0, HasPatchFlag(kModel));
        ExpectVictimUntouched("after the patch", plant.victimNames);
    }

    const ToolRun undo = Run(L"/Undo");

    EXPECT_EQ(plant.undoExit, undo.exitCode);
    EXPECT_EQ(LogText(Lines({kStartLine}, plant.undoLines())), undo.log);
    EXPECT_EQ(plant.undoExit != 0, HasPatchFlag(kModel));
    ExpectVictimUntouched("after the undo", plant.victimNames);
}

std::vector<PlantedRun> PlantedRuns() {
    std::vector<PlantedRun> runs;
    for (const ToolBuild& build : kToolBuilds) {
        for (const Plant& plant : Plants()) {
            runs.push_back({build, plant});
        }
    }
    return runs;
}

INSTANTIATE_TEST_SUITE_P(, UnsafePath, testing::ValuesIn(PlantedRuns()),
                         [](const testing::TestParamInfo<PlantedRun>& info) {
                             return std::string(info.param.plant.name) + "_" +
                                    info.param.build.name;
                         });

// Whether this system removes a read-only file's name on request
// (FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE, Windows 10 1809 and later
// on NTFS); Wine 8 does not know the request.
bool DeletionIgnoresReadOnly(const std::wstring& folder) {
    const std::wstring probe = folder + L"read-only probe";
    WriteFileBytes(probe, "probe");
    SetFileAttributesW(probe.c_str(), FILE_ATTRIBUTE_READONLY);
    HANDLE file = CreateFileW(probe.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    FILE_DISPOSITION_INFO_EX request = {FILE_DISPOSITION_FLAG_DELETE |
                                        FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE};
    const bool ignored =
        SetFileInformationByHandle(file, static_cast<FILE_INFO_BY_HANDLE_CLASS>(21), &request,
                                   sizeof request) != FALSE;
    CloseHandle(file);
    SetFileAttributesW(probe.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(probe.c_str());
    return ignored;
}

class ReadOnlyVictim : public VictimMachine, public testing::WithParamInterface<ToolBuild> {};

// A hard link at the new file's name to a read-only file: the save never
// writes through it. Where Windows removes a read-only name on request, that
// name goes and the shortcut is patched; elsewhere (Wine) the name cannot go
// without clearing the victim's attribute, so the save fails and the model
// stays unflagged for a later run.
TEST_P(ReadOnlyVictim, AtTheNewFilesNameIsNeverWrittenThrough) {
    const std::wstring desktop = DesktopLink(kModel);
    ASSERT_TRUE(SetFileAttributesW(victim_.c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(HardLinkAt(desktop + L".TamrelNew", victim_));
    const bool removable = DeletionIgnoresReadOnly(TempFolder());

    const ToolRun patch = RunTool(GetParam(), TempFolder(), L"/AllUsers");

    const std::vector<std::wstring> desktopLines =
        removable ? ShortCutPatched(desktop)
                  : std::vector<std::wstring>{PathLine(desktop), SaveFailedLine(desktop)};
    // Every run's recovery tries the planted name first, and says what became of it.
    const std::wstring planted = desktop + L".TamrelNew";
    const std::wstring recoveryLine = removable
                                          ? LeftoverRemovedLine(planted)
                                          : LeftoverNotRemovedLine(planted, ERROR_ACCESS_DENIED);
    std::vector<std::wstring> patchLines =
        Lines(ModelLines(kModel),
              Lines(desktopLines, Lines(ShortCutPatched(ProgramGroupLink(kModel)),
                                        removable ? FlaggedLines() : UnflaggedLines())));
    patchLines.insert(patchLines.begin() + 1, recoveryLine);
    EXPECT_EQ(removable ? 0u : 4u, patch.exitCode);
    EXPECT_EQ(LogText(patchLines), patch.log);
    ExpectVictimUntouched("after the patch", removable ? 1 : 2);

    const ToolRun undo = RunTool(GetParam(), TempFolder(), L"/Undo");

    EXPECT_EQ(0u, undo.exitCode);
    std::vector<std::wstring> undoLines =
        Lines({kStartLine}, UndoLines({removable ? kRestoredLine : kLeftAsItIsLine},
                                      {kRestoredLine}, kUndoneLines));
    if (!removable) {
        undoLines.insert(undoLines.begin() + 1, recoveryLine);
    }
    EXPECT_EQ(LogText(undoLines), undo.log);
    ExpectVictimUntouched("after the undo", removable ? 1 : 2);
}

INSTANTIATE_TEST_SUITE_P(, ReadOnlyVictim, testing::ValuesIn(kToolBuilds), ToolBuildName);

} // namespace

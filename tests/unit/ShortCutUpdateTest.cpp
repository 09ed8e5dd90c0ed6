#include "tests/support/ScratchMachine.h"

#include <objbase.h>

#include <thread>

#include "base/UniqueHKey.h"
#include "tests/support/ExpectedLog.h"

namespace {

class ShortCutUpdate : public ScratchMachine {
  protected:
    void SetUp() override {
        ScratchMachine::SetUp();
        AttachLog(&update_);
        link_ = TempFolder() + L"Orvex Scriva 2210 series.lnk";
        // The scratch folder stands in for the shell folder the checks start from.
        location_ = {link_, true, TempFolder().substr(0, TempFolder().size() - 1)};
    }

    // Stands in for the registry record: what it was handed, and what it answers.
    LONG Keep(const std::wstring& previous) {
        kept_.push_back(previous);
        return keepStatus_;
    }

    // Updates while another thread holds the new file's name through held for 400 ms, then
    // closes it: the save waits for it, then writes, and leaves nothing at that name.
    void ExpectSavedOnceReleased(HANDLE held) {
        std::thread scanner([held] {
            Sleep(400);
            CloseHandle(held);
        });
        const HRESULT hr = update_.UpdateShortCut(location_, keeper_);
        scanner.join();
        EXPECT_EQ(S_OK, hr);
        EXPECT_EQ(PatchedShortCut(), ShortCutAt(link_));
        EXPECT_FALSE(FileExists(link_ + L".TamrelNew"));
    }

    PrinterShortCutUpdate update_;
    std::wstring link_;
    ShortCutLocation location_;
    std::vector<std::wstring> kept_;
    LONG keepStatus_ = ERROR_SUCCESS;
    const KeepArguments keeper_ = [this](const std::wstring& previous) { return Keep(previous); };
};

TEST_F(ShortCutUpdate, ReplacesTheArgumentsAndKeepsEveryOtherField) {
    CreateShortCut(link_, TypicalShortCut());

    EXPECT_EQ(S_OK, update_.UpdateShortCut(location_, keeper_));

    EXPECT_EQ(PatchedShortCut(), ShortCutAt(link_));
    EXPECT_EQ(LogText({PathLine(link_), kArgumentAdded}), AttachedLog());
}

// The record is written from the shortcut as it was: nothing of it may have
// changed when the old arguments are handed over.
TEST_F(ShortCutUpdate, OldArgumentsAreKeptBeforeAnythingIsChanged) {
    CreateShortCut(link_, TypicalShortCut());
    std::vector<ShortCutFields> seenByTheRecord;
    const KeepArguments keeper = [&](const std::wstring& previous) {
        kept_.push_back(previous);
        seenByTheRecord.push_back(ShortCutAt(link_));
        return static_cast<LONG>(ERROR_SUCCESS);
    };

    EXPECT_EQ(S_OK, update_.UpdateShortCut(location_, keeper));

    EXPECT_EQ(std::vector<std::wstring>{TypicalShortCut().arguments}, kept_);
    EXPECT_EQ(std::vector<ShortCutFields>{TypicalShortCut()}, seenByTheRecord);
    EXPECT_EQ(PatchedShortCut(), ShortCutAt(link_));
}

TEST_F(ShortCutUpdate, ShortCutWhoseArgumentsCannotBeKeptIsLeftAsItIs) {
    CreateShortCut(link_, TypicalShortCut());
    const std::string before = FileBytes(link_);
    keepStatus_ = ERROR_ACCESS_DENIED;

    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), update_.UpdateShortCut(location_, keeper_));

    EXPECT_EQ(std::vector<std::wstring>{TypicalShortCut().arguments}, kept_);
    EXPECT_EQ(before, FileBytes(link_));
    EXPECT_EQ(LogText({PathLine(link_), NotRecordedLine(link_)}), AttachedLog());
}

// Argument strings of any length reach the record whole. The .lnk format
// allows 65,535 characters; Wine 8's shell link saves at most 32,766 (longer
// strings come back cut), so that is the longest tried here.
TEST_F(ShortCutUpdate, OldArgumentsOfAnyLengthAreKeptWhole) {
    for (const std::wstring& arguments :
         {std::wstring(), std::wstring(2100, L'\u00e9'), std::wstring(32766, L'x')}) {
        ShortCutFields fields = TypicalShortCut();
        fields.arguments = arguments;
        CreateShortCut(link_, fields);
        kept_.clear();

        EXPECT_EQ(S_OK, update_.UpdateShortCut(location_, keeper_));

        ASSERT_EQ(1u, kept_.size());
        EXPECT_EQ(arguments.size(), kept_[0].size());
        EXPECT_TRUE(arguments == kept_[0]) << arguments.size() << " characters";
        EXPECT_EQ(PatchedShortCut(), ShortCutAt(link_));
    }
}

TEST_F(ShortCutUpdate, ShortCutThatAlreadyHasTheArgumentIsSavedAgain) {
    CreateShortCut(link_, PatchedShortCut());
    HANDLE file = CreateFileW(link_.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const FILETIME longAgo = {0, 0x01000000};
    SetFileTime(file, nullptr, nullptr, &longAgo);
    CloseHandle(file);

    EXPECT_EQ(S_OK, update_.UpdateShortCut(location_, keeper_));

    WIN32_FILE_ATTRIBUTE_DATA after;
    ASSERT_TRUE(GetFileAttributesExW(link_.c_str(), GetFileExInfoStandard, &after));
    EXPECT_GT(CompareFileTime(&after.ftLastWriteTime, &longAgo), 0) << "the file was written";
    EXPECT_EQ(PatchedShortCut(), ShortCutAt(link_));
    EXPECT_EQ(LogText({PathLine(link_), kArgumentAdded}), AttachedLog());
}

TEST_F(ShortCutUpdate, MissingShortCutIsReportedAndNotCreated) {
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), update_.UpdateShortCut(location_, keeper_));

    EXPECT_FALSE(FileExists(link_));
    EXPECT_TRUE(kept_.empty()) << "nothing was loaded, so nothing is recorded";
    EXPECT_EQ(LogText({PathLine(link_), NotFoundLine(link_)}), AttachedLog());
}

TEST_F(ShortCutUpdate, FileThatIsNotAShortCutIsReportedAndLeftAlone) {
    const std::string text = "not a shortcut\r\n";
    WriteFileBytes(link_, text);

    EXPECT_TRUE(FAILED(update_.UpdateShortCut(location_, keeper_)));

    EXPECT_EQ(text, FileBytes(link_));
    EXPECT_EQ(LogText({PathLine(link_), NotFoundLine(link_)}), AttachedLog());
}

TEST_F(ShortCutUpdate, SaveThatFailsIsReportedAsAFailure) {
    CreateShortCut(link_, TypicalShortCut());
    const std::string before = FileBytes(link_);
    // Readers may share the file, writers may not: the load works, the save fails.
    HANDLE held = CreateFileW(link_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);

    const HRESULT hr = update_.UpdateShortCut(location_, keeper_);
    CloseHandle(held);

    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION), hr);
    EXPECT_EQ(before, FileBytes(link_));
    EXPECT_EQ(LogText({PathLine(link_), SaveFailedLine(link_)}), AttachedLog());
}

// The shortcut is never written in place: the new file is whole, and flushed,
// before it takes the shortcut's name, and nothing is left beside it after.
TEST_F(ShortCutUpdate, SaveGoesThroughAWholeNewFileAndLeavesNothingBeside) {
    CreateShortCut(link_, TypicalShortCut());
    std::vector<ShortCutFields> replacements;
    update_.replaceCalls.replace = [&](const std::wstring& replaced,
                                       const std::wstring& replacement,
                                       const std::wstring& backup) {
        EXPECT_EQ(link_, replaced);
        EXPECT_EQ(link_ + L".TamrelBackup", backup);
        replacements.push_back(ShortCutAt(replacement));
        return WindowsReplaceCalls().replace(replaced, replacement, backup);
    };

    EXPECT_EQ(S_OK, update_.UpdateShortCut(location_, keeper_));

    EXPECT_EQ(std::vector<ShortCutFields>{PatchedShortCut()}, replacements);
    EXPECT_EQ(PatchedShortCut(), ShortCutAt(link_));
    EXPECT_FALSE(FileExists(link_ + L".TamrelNew"));
    EXPECT_FALSE(FileExists(link_ + L".TamrelBackup"));
}

// What Microsoft's page of ReplaceFileW says each failure leaves behind, made
// by a call that fails so: Wine's own fails in none of these ways.
struct ReplaceFailure {
    const char* name;
    DWORD error;
    bool originalAtTheBackupName; // the page's ERROR_UNABLE_TO_MOVE_REPLACEMENT_2
};

class ShortCutReplaceFailure : public ShortCutUpdate,
                               public testing::WithParamInterface<ReplaceFailure> {};

TEST_P(ShortCutReplaceFailure, LeavesTheOriginalInPlaceAndNoOtherFile) {
    CreateShortCut(link_, TypicalShortCut());
    const std::string before = FileBytes(link_);
    update_.replaceCalls.replace = [](const std::wstring& replaced, const std::wstring&,
                                      const std::wstring& backup) {
        if (GetParam().originalAtTheBackupName) {
            EXPECT_TRUE(MoveFileW(replaced.c_str(), backup.c_str()));
        }
        SetLastError(GetParam().error);
        return FALSE;
    };

    const HRESULT hr = update_.UpdateShortCut(location_, keeper_);

    EXPECT_EQ(HRESULT_FROM_WIN32(GetParam().error), hr);
    EXPECT_EQ(before, FileBytes(link_));
    EXPECT_FALSE(FileExists(link_ + L".TamrelNew"));
    EXPECT_FALSE(FileExists(link_ + L".TamrelBackup"));
    EXPECT_EQ(LogText({PathLine(link_), SaveFailedLine(link_)}), AttachedLog());
}

INSTANTIATE_TEST_SUITE_P(
    , ShortCutReplaceFailure,
    testing::Values(ReplaceFailure{"ReplacementNotRenamed", ERROR_UNABLE_TO_MOVE_REPLACEMENT,
                                   false},
                    ReplaceFailure{"ReplacementNotMoved", ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, true},
                    ReplaceFailure{"ReplacedNotRemoved", ERROR_UNABLE_TO_REMOVE_REPLACED, false},
                    ReplaceFailure{"AnyOtherError", ERROR_INVALID_PARAMETER, false}),
    [](const testing::TestParamInfo<ReplaceFailure>& info) { return info.param.name; });

// The failed replace leaves the original under the backup name, and another
// program holds that file open without delete sharing, so it cannot be moved
// back yet: the save is a failure, the log names where the original lies, and
// the next update puts it back and patches it.
TEST_F(ShortCutUpdate, BackupThatCannotBePutBackIsReportedAndTheNextUpdateFinds) {
    CreateShortCut(link_, TypicalShortCut());
    const std::string before = FileBytes(link_);
    const std::wstring backup = link_ + L".TamrelBackup";
    HANDLE held = INVALID_HANDLE_VALUE;
    update_.replaceCalls.replace = [&](const std::wstring& replaced, const std::wstring&,
                                       const std::wstring& backupName) {
        EXPECT_TRUE(MoveFileW(replaced.c_str(), backupName.c_str()));
        held = CreateFileW(backupName.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(INVALID_HANDLE_VALUE, held);
        SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
        return FALSE;
    };

    const HRESULT failed = update_.UpdateShortCut(location_, keeper_);
    CloseHandle(held);

    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2), failed);
    EXPECT_EQ(LogText({PathLine(link_), SaveFailedLine(link_),
                       NotPutBackLine(link_, ERROR_SHARING_VIOLATION)}),
              AttachedLog());
    EXPECT_FALSE(FileExists(link_));
    EXPECT_EQ(before, FileBytes(backup));
    EXPECT_FALSE(IsShortCutGone(link_)) << "a shortcut that is there was not changed";

    update_.replaceCalls = WindowsReplaceCalls();
    EXPECT_EQ(S_OK, update_.UpdateShortCut(location_, keeper_));

    EXPECT_EQ(PatchedShortCut(), ShortCutAt(link_));
    EXPECT_FALSE(FileExists(backup));
    EXPECT_EQ((std::vector<std::wstring>{TypicalShortCut().arguments, TypicalShortCut().arguments}),
              kept_);
}

// The steps of a save that a scanner or the indexer can meet, failing as
// Windows documents they can: a sharing or lock violation, and ReplaceFileW's
// "replaced file not removed", are tried again for about a second; the
// failures that leave files moved, and any other error, are not. The new
// file is flushed through the handle that wrote it, which no other handle can
// get in the way of: its flush is never tried again.
enum class SaveStep { FlushNewFile, Replace, FlushInPlace };

struct StepFailure {
    const char* name;
    SaveStep step;
    DWORD error;
    int failures; // how many calls of the step fail before it works
    int calls;    // how many calls of the step the save makes
    bool saved;   // whether the save counts as done
    bool patched; // whether the shortcut carries the argument afterwards
};

class ShortCutSaveStep : public ShortCutUpdate, public testing::WithParamInterface<StepFailure> {
  protected:
    // Fails the step's first calls, then makes Windows' own.
    HRESULT Step(SaveStep step, const std::function<HRESULT()>& windows) {
        if (step != GetParam().step) {
            return windows();
        }
        if (calls_++ < GetParam().failures) {
            return HRESULT_FROM_WIN32(GetParam().error);
        }
        return windows();
    }

    int calls_ = 0;
};

TEST_P(ShortCutSaveStep, IsTriedAgainOnlyWhileAnotherHandleIsInTheWay) {
    CreateShortCut(link_, TypicalShortCut());
    const ReplaceCalls windows = WindowsReplaceCalls();
    update_.replaceCalls.flush = [&](HANDLE file, const std::wstring& path) {
        const SaveStep step = path == link_ ? SaveStep::FlushInPlace : SaveStep::FlushNewFile;
        return Step(step, [&] { return windows.flush(file, path); });
    };
    update_.replaceCalls.replace = [&](const std::wstring& replaced,
                                       const std::wstring& replacement,
                                       const std::wstring& backup) {
        const HRESULT hr = Step(SaveStep::Replace, [&] {
            return windows.replace(replaced, replacement, backup) ? S_OK : E_FAIL;
        });
        SetLastError(HRESULT_CODE(hr));
        return SUCCEEDED(hr) ? TRUE : FALSE;
    };

    const HRESULT hr = update_.UpdateShortCut(location_, keeper_);

    EXPECT_EQ(GetParam().calls, calls_);
    EXPECT_EQ(GetParam().saved ? S_OK : HRESULT_FROM_WIN32(GetParam().error), hr);
    EXPECT_EQ(GetParam().patched ? PatchedShortCut() : TypicalShortCut(), ShortCutAt(link_));
    EXPECT_FALSE(FileExists(link_ + L".TamrelNew"));
    EXPECT_FALSE(FileExists(link_ + L".TamrelBackup"));
    const std::wstring savedLine = GetParam().saved ? kArgumentAdded : SaveFailedLine(link_);
    EXPECT_EQ(LogText({PathLine(link_), savedLine}), AttachedLog());
}

INSTANTIATE_TEST_SUITE_P(
    , ShortCutSaveStep,
    testing::Values(StepFailure{"NewFileFlushFails", SaveStep::FlushNewFile, ERROR_WRITE_FAULT, 1,
                                1, false, false},
                    StepFailure{"InPlaceFlushLockedTwice", SaveStep::FlushInPlace,
                                ERROR_LOCK_VIOLATION, 2, 3, true, true},
                    StepFailure{"ReplacedNotRemovedOnce", SaveStep::Replace,
                                ERROR_UNABLE_TO_REMOVE_REPLACED, 1, 2, true, true},
                    StepFailure{"InPlaceFlushAlwaysShared", SaveStep::FlushInPlace,
                                ERROR_SHARING_VIOLATION, 99, 5, false, true},
                    // Flushed nowhere: the change is in place, but not known to be on disk.
                    StepFailure{"InPlaceFlushFails", SaveStep::FlushInPlace, ERROR_WRITE_FAULT, 1,
                                1, false, true},
                    StepFailure{"ReplacementNotRenamed", SaveStep::Replace,
                                ERROR_UNABLE_TO_MOVE_REPLACEMENT, 1, 1, false, false},
                    StepFailure{"ReplacementNotMoved", SaveStep::Replace,
                                ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, 1, 1, false, false}),
    [](const testing::TestParamInfo<StepFailure>& info) { return info.param.name; });

// The change is in place but could not be flushed there, so it is not known
// to be on disk: /AllUsers leaves the model unflagged, and /Undo keeps the
// flag and the record, for a later run to do again.
TEST_F(ShortCutUpdate, FlushThatFailsInPlaceIsNeverCountedAsDone) {
    const PrinterTableRow& printer = kPrinterTable[2];
    Install(printer);
    CreateShortCut(DesktopLink(printer), WithArguments(L"/tray"));
    CreateShortCut(ProgramGroupLink(printer), WithArguments(L"/tray"));
    const std::wstring desktop = DesktopLink(printer);
    const auto failingDesktopFlush = [&desktop](PrinterShortCutUpdate* run) {
        run->InitPrinterList();
        run->replaceCalls.flush = [&desktop](HANDLE file, const std::wstring& path) {
            return path == desktop ? HRESULT_FROM_WIN32(ERROR_WRITE_FAULT)
                                   : FlushHandle(file, path);
        };
    };
    {
        PrinterShortCutUpdate patch;
        failingDesktopFlush(&patch);
        patch.allUsers = true;
        patch.Run();
        EXPECT_TRUE(patch.IsIncomplete());
        EXPECT_FALSE(HasPatchFlag(printer));
    }
    {
        PrinterShortCutUpdate patch;
        patch.InitPrinterList();
        patch.allUsers = true;
        EXPECT_TRUE(patch.Run());
        ASSERT_TRUE(HasPatchFlag(printer));
    }
    PrinterShortCutUpdate undo;
    failingDesktopFlush(&undo);

    EXPECT_EQ(UndoState::Unfinished, undo.Undo());

    EXPECT_TRUE(HasPatchFlag(printer));
    RegistryValue record;
    EXPECT_TRUE(ReadPatchRunValue(printer, L"PreviousArgumentsDesktop", &record));
    EXPECT_EQ(StringValue(L"/tray"), record);
    EXPECT_EQ(WithArguments(L"/tray"), ShortCutAt(desktop)) << "in place, though not flushed";
}

// A program that holds the shortcut open for writing, and shares it every
// way, as the indexer does, does not make the flush in place fail.
TEST_F(ShortCutUpdate, FlushSharesTheFileWithEveryOtherHandle) {
    CreateShortCut(link_, TypicalShortCut());
    HANDLE writer = INVALID_HANDLE_VALUE;
    update_.replaceCalls.replace = [&](const std::wstring& replaced,
                                       const std::wstring& replacement,
                                       const std::wstring& backup) {
        const BOOL replacedNow = WindowsReplaceCalls().replace(replaced, replacement, backup);
        writer = CreateFileW(replaced.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(INVALID_HANDLE_VALUE, writer);
        return replacedNow;
    };

    const HRESULT hr = update_.UpdateShortCut(location_, keeper_);
    CloseHandle(writer);

    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(PatchedShortCut(), ShortCutAt(link_));
}

// Another program, such as a scanner, holds a leftover at the new file's name
// open without sharing for a moment: its removal and the new file are tried
// again.
TEST_F(ShortCutUpdate, NewFileHeldOpenForAMomentIsWrittenOnceItIsFree) {
    CreateShortCut(link_, TypicalShortCut());
    const std::wstring newFile = link_ + L".TamrelNew";
    WriteFileBytes(newFile, "left by a scanner");
    HANDLE held = CreateFileW(newFile.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);

    ExpectSavedOnceReleased(held);
}

// A leftover deleted without POSIX semantics keeps its name while another handle is open:
// opening it, and CREATE_NEW at its name, then fail with ERROR_ACCESS_DENIED (the
// status is STATUS_DELETE_PENDING). The save waits until the name goes, then writes.
TEST_F(ShortCutUpdate, NewFileWhoseDeletionIsPendingIsWrittenOnceItsNameGoes) {
    CreateShortCut(link_, TypicalShortCut());
    const std::wstring newFile = link_ + L".TamrelNew";
    WriteFileBytes(newFile, "left by a cut run");
    HANDLE held = CreateFileW(newFile.c_str(), GENERIC_READ | DELETE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    FILE_DISPOSITION_INFO pending = {TRUE};
    ASSERT_TRUE(SetFileInformationByHandle(held, FileDispositionInfo, &pending, sizeof pending));
    const HANDLE probe = CreateFileW(newFile.c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD probeError = GetLastError();
    if (probe != INVALID_HANDLE_VALUE || probeError != ERROR_ACCESS_DENIED) {
        if (probe != INVALID_HANDLE_VALUE) {
            CloseHandle(probe);
        }
        CloseHandle(held);
        GTEST_SKIP() << "this system lets a name whose deletion is pending be opened (error "
                     << probeError
                     << "), where Windows refuses it with ERROR_ACCESS_DENIED: "
                        "the wait is proven where the pilot kit runs, on Windows";
    }

    ExpectSavedOnceReleased(held);
    EXPECT_EQ(LogText({PathLine(link_), kArgumentAdded}), AttachedLog());
}

// A read-only shortcut is not saved, and nothing is left beside it: on this
// file system, and where ReplaceFileW fails as Windows' page describes, the
// new file then carrying the shortcut's read-only attribute.
TEST_F(ShortCutUpdate, ReadOnlyShortCutIsNotSavedAndNothingIsLeftBeside) {
    for (const bool windowsLike : {false, true}) {
        SCOPED_TRACE(windowsLike ? "ReplaceFileW as Windows fails it" : "this file system");
        CreateShortCut(link_, TypicalShortCut());
        ASSERT_TRUE(SetFileAttributesW(link_.c_str(), FILE_ATTRIBUTE_READONLY));
        const std::string before = FileBytes(link_);
        update_.replaceCalls = WindowsReplaceCalls();
        if (windowsLike) {
            update_.replaceCalls.replace = [](const std::wstring& replaced,
                                              const std::wstring& replacement,
                                              const std::wstring& backup) {
                EXPECT_TRUE(MoveFileW(replaced.c_str(), backup.c_str()));
                EXPECT_TRUE(SetFileAttributesW(replacement.c_str(), FILE_ATTRIBUTE_READONLY));
                SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
                return FALSE;
            };
        }
        const std::wstring logBefore = AttachedLog();

        const HRESULT hr = update_.UpdateShortCut(location_, keeper_);

        EXPECT_TRUE(FAILED(hr));
        EXPECT_EQ(before, FileBytes(link_));
        EXPECT_FALSE(FileExists(link_ + L".TamrelNew"));
        EXPECT_FALSE(FileExists(link_ + L".TamrelBackup"));
        EXPECT_EQ(logBefore + LogText({PathLine(link_), SaveFailedLine(link_)}), AttachedLog());
        SetFileAttributesW(link_.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(link_.c_str());
    }
}

// A standard user who may write the shortcut's folder plants a hard link at
// the new file's name, to a read-only file of someone else's: settling never
// clears that file's attribute to remove the name.
TEST_F(ShortCutUpdate, SettlingLeavesTheAttributeOfAHardLinksTargetAlone) {
    CreateShortCut(link_, TypicalShortCut());
    const std::wstring planted = link_ + L".TamrelNew";
    const std::wstring victim = TempFolder() + L"not-the-users.dat";
    const std::string original = "a read-only file the user may not change";
    WriteFileBytes(victim, original);
    ASSERT_TRUE(SetFileAttributesW(victim.c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(CreateHardLinkW(planted.c_str(), victim.c_str(), nullptr));

    const FileTrustCalls trust = WindowsFileTrustCalls();
    const ReplaceCalls replace = WindowsReplaceCalls();
    ShortCutHandles files(location_, trust, replace);
    ASSERT_EQ(FolderState::Trusted, files.OpenFolders());
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), files.RecoverInterruptedSave().putBackError);

    const DWORD attributes = GetFileAttributesW(victim.c_str());
    SetFileAttributesW(victim.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(planted.c_str());
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, attributes);
    EXPECT_NE(0u, attributes & FILE_ATTRIBUTE_READONLY) << "the target's attribute was cleared";
    EXPECT_EQ(original, FileBytes(victim));
}

} // namespace

// A thread already in the multithreaded apartment cannot enter the
// single-threaded one: the update stops after its path line.
TEST_F(ShortCutUpdate, ThreadWhereComCannotBeInitialisedGetsOnlyThePathLine) {
    CreateShortCut(link_, TypicalShortCut());
    const std::string before = FileBytes(link_);

    HRESULT hr = S_OK;
    std::thread worker([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        hr = update_.UpdateShortCut(location_, keeper_);
        CoUninitialize();
    });
    worker.join();

    EXPECT_EQ(RPC_E_CHANGED_MODE, hr);
    EXPECT_EQ(before, FileBytes(link_));
    EXPECT_EQ(LogText({PathLine(link_)}), AttachedLog());
}

// Without its class registration the shell-link object cannot be created.
TEST_F(ShortCutUpdate, ShellLinkObjectThatCannotBeCreatedIsReported) {
    CreateShortCut(link_, TypicalShortCut());
    const std::wstring shellLinkClass =
        L"Software\\Classes\\CLSID\\{00021401-0000-0000-C000-000000000046}";
    const std::wstring saved = L"Software\\TamrelTestSavedShellLinkClass";
    UniqueHKey source, copy;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, shellLinkClass.c_str(), 0,
                                           KEY_ALL_ACCESS, source.put()));
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, saved.c_str(), 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, copy.put(), nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegCopyTreeW(source.get(), nullptr, copy.get()));
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(source.get(), nullptr));

    const HRESULT hr = update_.UpdateShortCut(location_, keeper_);

    RegCopyTreeW(copy.get(), nullptr, source.get());
    RegDeleteTreeW(copy.get(), nullptr);
    copy.reset();
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, saved.c_str());
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(LogText({PathLine(link_), kComFailedLine, NotFoundLine(link_)}), AttachedLog());
    EXPECT_EQ(TypicalShortCut(), ShortCutAt(link_)) << "the class is back";
}

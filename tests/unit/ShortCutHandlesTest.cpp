/*
 * Runs the recovery of an interrupted save against a backup left on disk while the shortcut itself
 * is missing. Each test puts a real file or folder at the backup's name, then has the fixture
 * replace only the attribute answer for that path. Folder checks and file operations still go to
 * Windows, so the tests can compare the reported steps and error with what is left on disk.
 */
#include "shortcut/ShortCutHandles.h"

#include <functional>

#include "tests/support/ScratchMachine.h"

namespace {

// The recovery's rule for a backup, member by member, through the checks'
// seam: only a backup proved a link or a file of several names loses its
// name; one that could not be checked, or a folder, is the only copy there
// may be, and stays.
class BackupCheck : public ScratchMachine {
  protected:
    void SetUp() override {
        ScratchMachine::SetUp();
        link_ = TempFolder() + L"Orvex Velora 1070 series.lnk";
        backup_ = link_ + L".TamrelBackup";
        location_ = {link_, true, TempFolder().substr(0, TempFolder().size() - 1)};
    }

    // The checks as Windows answers them, but the backup's attributes.
    Recovery Recover(const std::function<BOOL(FILE_ATTRIBUTE_TAG_INFO*)>& backupAnswer) {
        FileTrustCalls trust = WindowsFileTrustCalls();
        const std::wstring backup = backup_;
        trust.attributeTag = [backup, backupAnswer](HANDLE file, const std::wstring& path,
                                                    FILE_ATTRIBUTE_TAG_INFO* info) {
            // The real query runs first, so backupAnswer can alter a filled-in info, and an error
            // it sets is not overwritten by this call.
            const BOOL read = WindowsFileTrustCalls().attributeTag(file, path, info);
            return path == backup ? backupAnswer(info) : read;
        };
        const ReplaceCalls replace = WindowsReplaceCalls();
        ShortCutHandles files(location_, trust, replace);
        // The folders have to be opened and found trusted before the recovery runs; their paths
        // differ from the backup's and get the real answer.
        EXPECT_EQ(FolderState::Trusted, files.OpenFolders());
        return files.RecoverInterruptedSave();
    }

    std::wstring link_;
    std::wstring backup_;
    ShortCutLocation location_;
};

TEST_F(BackupCheck, ThatCouldNotBeMadeRemovesNothingAndIsAFailedPutBack) {
    WriteFileBytes(backup_, "the only copy");

    const ::Recovery recovered = Recover([](FILE_ATTRIBUTE_TAG_INFO*) {
        // The recovery is expected to pass this code on in putBackError.
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    });

    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), recovered.putBackError);
    ASSERT_EQ(1u, recovered.steps.size());
    EXPECT_EQ(RecoveryStep::Kind::NotPutBack, recovered.steps[0].kind);
    EXPECT_EQ("the only copy", FileBytes(backup_));
    EXPECT_FALSE(FileExists(link_));
}

TEST_F(BackupCheck, ProvedALinkLosesOnlyItsName) {
    WriteFileBytes(backup_, "a link's name");

    const ::Recovery recovered = Recover([](FILE_ATTRIBUTE_TAG_INFO* info) {
        // Adding the bit keeps the plain file's real attributes, so the answer describes a file
        // link and not a folder.
        info->FileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        info->ReparseTag = IO_REPARSE_TAG_SYMLINK;
        return TRUE;
    });

    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), recovered.putBackError);
    ASSERT_EQ(1u, recovered.steps.size());
    EXPECT_EQ(RecoveryStep::Kind::Removed, recovered.steps[0].kind);
    EXPECT_FALSE(FileExists(backup_));
    EXPECT_FALSE(FileExists(link_)) << "a link was moved to the shortcut's name";
}

TEST_F(BackupCheck, FolderAtTheBackupNameStaysAndIsAFailedPutBack) {
    CreateFolders(backup_);

    const ::Recovery recovered = Recover([](FILE_ATTRIBUTE_TAG_INFO* info) {
        info->FileAttributes = FILE_ATTRIBUTE_DIRECTORY;
        info->ReparseTag = 0;
        return TRUE;
    });

    EXPECT_EQ(336u, recovered.putBackError); // ERROR_DIRECTORY_NOT_SUPPORTED
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(backup_.c_str()));
    // No test creates the shortcut, so a file here could only be the backup moved into place.
    EXPECT_FALSE(FileExists(link_));
    RemoveDirectoryW(backup_.c_str());
}

} // namespace

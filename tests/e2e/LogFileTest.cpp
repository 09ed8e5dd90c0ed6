/*
 * Runs the real tool on a scratch machine and checks what becomes of its log: a fresh one, an
 * earlier one, one held open, a hard link at its name and a path near MAX_PATH. The tests prepare
 * the files first, call RunTool once, then compare the returned exit code and log with what lies
 * on disk. Where no model is installed, exit code 1 and the two-line log are the expected outcome.
 */
#include "tests/support/ScratchMachine.h"

#include "tests/support/ExpectedLog.h"

namespace {

// The behaviour of the log, seen through the real executables.
using PatchLogFile = EachToolBuild;

TEST_P(PatchLogFile, RunWithNoModelInstalledWritesTwoLines) {
    const ToolRun run = RunTool();

    EXPECT_EQ(1u, run.exitCode);
    ASSERT_TRUE(run.logExists);
    EXPECT_EQ(202u, run.logBytes);
    EXPECT_EQ(LogText({kStartLine, kFailedLine}), run.log);
    const std::string bytes = FileBytes(LogPath());
    ASSERT_GE(bytes.size(), 2u);
    // The first UTF-16 unit must be a space, low byte first; a byte-order mark would put FF FE
    // there. The explicit length 2 keeps the zero byte, which would otherwise end the string.
    EXPECT_EQ(std::string("\x20\x00", 2), bytes.substr(0, 2)) << "no byte-order mark";
}

TEST_P(PatchLogFile, EarlierLongerLogIsReplaced) {
    // Forty lines of ten characters take at least 800 bytes, well over the new log's 202, so
    // overwriting without cutting the file would leave old text at its end.
    WriteFileBytes(LogPath(), Utf16Bytes(LogText(std::vector<std::wstring>(40, L"  old line"))));

    const ToolRun run = RunTool();

    EXPECT_EQ(LogText({kStartLine, kFailedLine}), run.log);
    EXPECT_EQ(202u, run.logBytes);
}

TEST_P(PatchLogFile, LogHeldOpenByAnotherProcessIsLeftAloneAndTheRunGoesOn) {
    Install(kPrinterTable[0]);
    const std::string earlier = Utf16Bytes(L"  held by someone else\r\n");
    WriteFileBytes(LogPath(), earlier);
    // Share mode 0 makes other opens for reading, writing or deleting fail until the handle is
    // closed.
    HANDLE held = CreateFileW(LogPath().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);

    const ToolRun run = RunTool();
    // Must come before the checks, as FileBytes could not read the file while it is held.
    CloseHandle(held);

    EXPECT_EQ(0u, run.exitCode);
    EXPECT_TRUE(HasPatchFlag(kPrinterTable[0]));
    EXPECT_EQ(earlier, FileBytes(LogPath()));
    EXPECT_EQ(std::vector<std::wstring>{L"TamrelShortCutUpdate.txt"}, FolderEntries(TempFolder()));
    EXPECT_TRUE(FolderEntries(WorkFolder()).empty()) << "no log in the working directory";
}

// As SYSTEM the log's name is fixed and its folder open to every user, who may
// put a hard link there to a file they cannot write themselves.
TEST_P(PatchLogFile, HardLinkAtTheLogsNameLeavesTheLinkedFileAlone) {
    const std::wstring linked = TempFolder() + L"not-the-users.dat";
    const std::string original = "a file the user may not write";
    WriteFileBytes(linked, original);
    // Both names now stand for one file, so writing in place through the log's name would change
    // the linked file too.
    ASSERT_TRUE(CreateHardLinkW(LogPath().c_str(), linked.c_str(), nullptr));

    const ToolRun run = RunTool();

    EXPECT_EQ(1u, run.exitCode);
    EXPECT_EQ(LogText({kStartLine, kFailedLine}), run.log);
    EXPECT_EQ(original, FileBytes(linked));
    EXPECT_EQ(1u, NameCount(linked)) << "the log must be a file of its own";
}

INSTANTIATE_TEST_SUITE_P(, PatchLogFile, testing::ValuesIn(kToolBuilds), ToolBuildName);

struct LongTempCase {
    size_t folderLength; // the temporary folder, its final separator included
    bool logCreated;
};

class LongTempFolder : public ScratchMachine,
                       public testing::WithParamInterface<std::tuple<ToolBuild, LongTempCase>> {
  protected:
    const LongTempCase& Case() const { return std::get<1>(GetParam()); }
    ToolRun RunToolIn(const std::wstring& folder) {
        return RunTool(std::get<0>(GetParam()), folder);
    }

    // A temporary folder of exactly `length` characters, its final separator
    // included, below the test's own.
    std::wstring FolderOfLength(size_t length) {
        // Adds parts of at most 200 characters, below the usual 255 limit for one name. With 202
        // missing, a part of 200 and its separator would leave 1, room for a bare separator only;
        // the part becomes 199 and the next round adds one letter and a separator. The length must
        // exceed the test's own folder by at least 2.
        std::wstring folder = TempFolder();
        while (folder.size() < length) {
            const size_t remaining = length - folder.size();
            size_t part = std::min<size_t>(200, remaining - 1);
            if (remaining - (part + 1) == 1) {
                --part; // leave room for a last part of at least one character
            }
            folder += std::wstring(part, L'd') + L"\\";
        }
        CreateFolders(folder);
        return folder;
    }
};

// The log path must fit in MAX_PATH characters with its terminating zero; the
// log file name is 24 characters long.
TEST_P(LongTempFolder, LogIsCreatedOnlyWhenItsWholePathFits) {
    const std::wstring folder = FolderOfLength(Case().folderLength);

    const ToolRun run = RunToolIn(folder);

    EXPECT_EQ(1u, run.exitCode);
    EXPECT_EQ(Case().logCreated, run.logExists);
    if (Case().logCreated) {
        EXPECT_EQ(LogText({kStartLine, kFailedLine}), run.log);
    } else {
        const auto entries = FolderEntries(folder);
        EXPECT_TRUE(entries.empty())
            << "no file with a cut name, found " << testing::PrintToString(entries);
        EXPECT_TRUE(FolderEntries(WorkFolder()).empty()) << "no log in the working directory";
    }
}

// MAX_PATH is 260: a folder of 235, the 24-character name and the zero make exactly 260, while 236
// makes 261. At 259 no character of the name fits, and 300 is too long by itself.
INSTANTIATE_TEST_SUITE_P(PathLengths, LongTempFolder,
                         testing::Combine(testing::ValuesIn(kToolBuilds),
                                          testing::Values(LongTempCase{MAX_PATH - 25, true},
                                                          LongTempCase{MAX_PATH - 24, false},
                                                          LongTempCase{MAX_PATH - 1, false},
                                                          LongTempCase{300, false})),
                         [](const testing::TestParamInfo<LongTempFolder::ParamType>& info) {
                             const LongTempCase& length = std::get<1>(info.param);
                             // Yields names such as Folder235Fits_ plus the build's name; the
                             // length keeps them unique, as GoogleTest requires.
                             return "Folder" + std::to_string(length.folderLength) +
                                    (length.logCreated ? "Fits_" : "TooLong_") +
                                    std::get<0>(info.param).name;
                         });

} // namespace

#include "tests/support/ScratchMachine.h"

#include <set>

#include "log/PatchLog.h"
#include "tests/support/ExpectedLog.h"

namespace {

class PatchLog : public ScratchMachine {
  protected:
    // Points this process's temporary folder at the test's own.
    void SetUp() override {
        ScratchMachine::SetUp();
        wchar_t saved[MAX_PATH] = {};
        GetEnvironmentVariableW(L"TMP", saved, MAX_PATH);
        savedTmp_ = saved;
        const std::wstring folder = TempFolder().substr(0, TempFolder().size() - 1);
        SetEnvironmentVariableW(L"TMP", folder.c_str());
        wchar_t check[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, check);
        ASSERT_EQ(TempFolder(), check);
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"TMP", savedTmp_.empty() ? nullptr : savedTmp_.c_str());
        ScratchMachine::TearDown();
    }

  private:
    std::wstring savedTmp_;
};

TEST_F(PatchLog, LinesAreUtf16WithCrLfAndNoByteOrderMark) {
    UniqueHandle log;
    OpenLog(L"TamrelShortCutUpdate.txt", &log);
    ASSERT_TRUE(log.valid());
    WriteLog(L"  first", &log);
    WriteLog(L"  \u00e9t\u00e9 \u4e2d", &log); // text is stored as is, not converted
    log.reset();

    const std::string expected(" \0 \0f\0i\0r\0s\0t\0\r\0\n\0"
                               " \0 \0\xe9\0t\0\xe9\0 \0\x2d\x4e\r\0\n\0",
                               36);
    EXPECT_EQ(expected, FileBytes(LogPath()));
}

TEST_F(PatchLog, OpeningReplacesAnEarlierLog) {
    WriteFileBytes(LogPath(), std::string(1000, 'x'));

    UniqueHandle log;
    OpenLog(L"TamrelShortCutUpdate.txt", &log);
    WriteLog(L"  new", &log);
    log.reset();

    EXPECT_EQ(Utf16Bytes(L"  new\r\n"), FileBytes(LogPath()));
}

TEST_F(PatchLog, WritingToALogThatCouldNotBeCreatedDoesNothing) {
    UniqueHandle log;
    WriteLog(L"  lost", &log);
    EXPECT_TRUE(FolderEntries(TempFolder()).empty());
}

// Windows' file calls for the log, made to show what Wine cannot: a symbolic
// link at the log's name to another file (the target), which removing the name
// removes and which a create follows unless told not to; a user who puts the
// link back as soon as it is gone; a user who gives the new file a second name
// before the tool looks at it; a file that turns out to be a reparse point.
class WindowsLikeLogFolder {
  public:
    WindowsLikeLogFolder(std::wstring logPath, std::wstring target)
        : logPath_(std::move(logPath)), target_(std::move(target)) {}

    LogFileCalls Calls() {
        return {[this](const std::wstring& path) { return RemoveName(path); },
                [this](const std::wstring& path, DWORD access, DWORD disposition, DWORD flags) {
                    return Create(path, access, disposition, flags);
                },
                [this](HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
                    const BOOL described = GetFileInformationByHandle(file, info);
                    if (reparsePoints_.count(file) != 0) {
                        info->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
                    }
                    return described;
                }};
    }

    bool linkAtName = false;
    bool linkComesBack = false;
    std::wstring secondName; // given to the new file right after its create
    bool createsReparsePoint = false;

  private:
    BOOL RemoveName(const std::wstring& path) {
        if (path == logPath_ && linkAtName) {
            linkAtName = linkComesBack; // the link goes, not its target
            return TRUE;
        }
        return DeleteFileW(path.c_str());
    }

    HANDLE Create(const std::wstring& path, DWORD access, DWORD disposition, DWORD flags) {
        if (path == logPath_ && linkAtName) {
            if ((flags & FILE_FLAG_OPEN_REPARSE_POINT) == 0) { // follows the link
                return CreateFileW(target_.c_str(), access, 0, nullptr, disposition, flags,
                                   nullptr);
            }
            SetLastError(ERROR_FILE_EXISTS); // the link itself is never handed out here
            return INVALID_HANDLE_VALUE;
        }
        const HANDLE file =
            CreateFileW(path.c_str(), access, 0, nullptr, disposition, flags, nullptr);
        if (file != INVALID_HANDLE_VALUE && !secondName.empty()) {
            CreateHardLinkW(secondName.c_str(), path.c_str(), nullptr);
        }
        if (file != INVALID_HANDLE_VALUE && createsReparsePoint) {
            reparsePoints_.insert(file);
        }
        return file;
    }

    const std::wstring logPath_;
    const std::wstring target_;
    std::set<HANDLE> reparsePoints_;
};

struct LogNameCase {
    const char* name;
    bool linkAtName;
    bool linkComesBack;
    bool targetExists; // false: the link dangles
    bool secondName;
    bool createsReparsePoint;
    bool logWritten;
};

class LogName : public PatchLog, public testing::WithParamInterface<LogNameCase> {};

// Whatever is found at the log's name, nothing is written through it, and the
// run does its work with or without a log.
TEST_P(LogName, NothingIsWrittenThroughWhatHasTheNameAndTheRunGoesOn) {
    const LogNameCase& c = GetParam();
    const PrinterTableRow& printer = kPrinterTable[3];
    Install(printer);
    CreateBothShortCuts(printer);
    const std::wstring target = TempFolder() + L"not-the-users.dat";
    const std::string original = "a file the user may not write";
    if (c.targetExists) {
        WriteFileBytes(target, original);
    }
    WindowsLikeLogFolder folder(LogPath(), target);
    folder.linkAtName = c.linkAtName;
    folder.linkComesBack = c.linkComesBack;
    folder.secondName = c.secondName ? TempFolder() + L"second-name.txt" : L"";
    folder.createsReparsePoint = c.createsReparsePoint;

    bool patched = false;
    {
        PrinterShortCutUpdate update;
        update.InitPrinterList();
        update.logFileCalls = folder.Calls();
        patched = update.Run();
    }

    EXPECT_TRUE(patched);
    EXPECT_TRUE(HasPatchFlag(printer));
    EXPECT_EQ(PatchedShortCut(), ShortCutAt(DesktopLink(printer)));
    EXPECT_EQ(PatchedShortCut(), ShortCutAt(ProgramGroupLink(printer)));
    if (c.targetExists) {
        EXPECT_EQ(original, FileBytes(target));
    } else {
        EXPECT_FALSE(FileExists(target)) << "the dangling link's target was created";
    }
    if (c.logWritten) {
        std::vector<std::wstring> lines = {kStartLine};
        Append(&lines, PatchedLines(printer));
        EXPECT_EQ(Utf16Bytes(LogText(lines)), FileBytes(LogPath()));
    } else {
        EXPECT_FALSE(FileExists(LogPath())) << "a file that is not the run's own stayed";
    }
    if (c.secondName) {
        EXPECT_EQ("", FileBytes(folder.secondName)) << "the run wrote into a file with two names";
    }
}

INSTANTIATE_TEST_SUITE_P(
    , LogName,
    testing::Values(
        // name, link, comes back, target exists, second name, reparse point, log written
        LogNameCase{"SymbolicLinkIsRemovedAndTheLogCreatedAnew", true, false, true, false, false,
                    true},
        LogNameCase{"SymbolicLinkPutBackAtOnceGivesNoLog", true, true, true, false, false, false},
        LogNameCase{"DanglingLinkPutBackAtOnceCreatesNoTarget", true, true, false, false, false,
                    false},
        LogNameCase{"NewFileGivenASecondNameIsDeletedUnwritten", false, false, true, true, false,
                    false},
        LogNameCase{"NewFileThatIsAReparsePointIsDeleted", false, false, true, false, true, false}),
    [](const testing::TestParamInfo<LogNameCase>& info) { return std::string(info.param.name); });

} // namespace

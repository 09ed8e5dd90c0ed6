#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/PrinterShortCutUpdate.h"
#include "base/UniqueHKey.h"
#include "tests/support/ScratchFiles.h"
#include "tests/support/ScratchProfiles.h"
#include "pilot/ShortCutFile.h"
#include "tests/support/ToolRun.h"

// The all-users shell folders of a Wine prefix, spelled out rather than asked
// of the shell, so that a wrong folder lookup in the tool shows.
inline const std::wstring kCommonDesktop = L"C:\\users\\Public\\Desktop";
inline const std::wstring kCommonPrograms =
    L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs";

// A registry value as stored: its type and raw bytes.
struct RegistryValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};
bool operator==(const RegistryValue& a, const RegistryValue& b);
// A REG_SZ as the tool writes it: the text and its terminating zero.
RegistryValue StringValue(const std::wstring& text);

// The two views of HKEY_LOCAL_MACHINE\SOFTWARE on 64-bit Windows: the one
// 64-bit programs see, and the one (Wow6432Node) 32-bit programs see unless
// they ask for the other.
inline constexpr REGSAM kView64 = KEY_WOW64_64KEY;
inline constexpr REGSAM kView32 = KEY_WOW64_32KEY;

// Gives each test a machine with no trace of the vendor or of earlier runs: no
// Orvex keys in either registry hive, none of the tool's own keys, no Orvex
// shortcuts, no test user profiles, an empty private temp folder and a private
// working directory. Everything is cleared again afterwards.
class ScratchMachine : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

  public:
    // Registry: the 64-bit view unless a view is given.
    static void InstallForMachine(const PrinterTableRow& printer, REGSAM view = kView64);
    static void InstallForUser(const PrinterTableRow& printer);
    static void Install(const PrinterTableRow& printer);
    static void WriteFlag(const PrinterTableRow& printer, DWORD type, const std::vector<BYTE>& data,
                          REGSAM view = kView64);
    static void WriteFlag(const PrinterTableRow& printer, DWORD value, REGSAM view = kView64);
    static void CreatePatchRunKey(const PrinterTableRow& printer);
    // false when the flag value does not exist.
    static bool ReadFlag(const PrinterTableRow& printer, RegistryValue* value,
                         REGSAM view = kView64);
    // Any value in the model's PatchRun key, such as the records of previous
    // arguments; reading gives false when the value does not exist.
    static void WritePatchRunValue(const PrinterTableRow& printer, const wchar_t* name, DWORD type,
                                   const std::vector<BYTE>& data, REGSAM view = kView64);
    static bool ReadPatchRunValue(const PrinterTableRow& printer, const wchar_t* name,
                                  RegistryValue* value, REGSAM view = kView64);
    // true when the flag is the REG_DWORD 1 the tool writes.
    static bool HasPatchFlag(const PrinterTableRow& printer, REGSAM view = kView64);
    static bool MachineKeyExists(const std::wstring& path, REGSAM view);
    // Any value under HKEY_LOCAL_MACHINE; false when it does not exist.
    static bool ReadMachineValue(const std::wstring& path, const wchar_t* name,
                                 RegistryValue* value, REGSAM view = kView64);
    static std::wstring FlagKeyPath(const PrinterTableRow& printer);

    // Shell folders and shortcut files.
    static std::wstring DesktopLink(const PrinterTableRow& printer);
    static std::wstring ProgramGroupLink(const PrinterTableRow& printer);
    // Writes a typical shortcut at both of the model's places.
    static void CreateBothShortCuts(const PrinterTableRow& printer);
    static void CreateShortCut(const std::wstring& path, const ShortCutFields& fields);
    static ShortCutFields ShortCutAt(const std::wstring& path);
    // Removes the all-users desktop folder until the test ends, so that the
    // shell cannot name it.
    void HideCommonDesktop();

    // User profiles whose folders lie in the test's temp folder, named by the
    // profile's ProfileList entry. ProfileFolder creates the folder.
    std::wstring ProfileFolder(const std::wstring& name) const;
    std::wstring HiveOf(const std::wstring& name) const;
    // Lists the profile with its folder given through %SystemDrive%, as
    // Windows lists some profiles.
    void ListProfileIn(const std::wstring& name) const;

    // The test's private folders.
    const std::wstring& TempFolder() const { return tempFolder_; } // ends with '\'
    const std::wstring& WorkFolder() const { return workFolder_; } // ends with '\'
    std::wstring LogPath() const { return LogPathIn(tempFolder_); }

    // Points update's log at a file of the test's own, for tests that call
    // the tool's members directly; AttachedLog() reads what they wrote.
    void AttachLog(PrinterShortCutUpdate* update);
    std::wstring AttachedLog() const;

    // Starts the build of TamrelShortCutUpdate.exe with TMP and TEMP set to
    // tempFolder, the private working directory and these arguments, waits for
    // it, and reads its log.
    ToolRun RunTool(const ToolBuild& build, const std::wstring& tempFolder,
                    const std::wstring& arguments = L"") {
        return StartTool(build, {tempFolder, workFolder_, arguments, {}});
    }

  private:
    static void ClearVendorState();

    std::wstring scratchRoot_;
    std::wstring tempFolder_;
    std::wstring workFolder_;
    bool desktopHidden_ = false;
    PrinterShortCutUpdate* attached_ = nullptr;
};

// A key of HKEY_LOCAL_MACHINE (64-bit view), made if need be, readable by
// everyone and writable by nobody for the holder's lifetime, as a vendor's key
// or a hardening product's might be: Wine enforces it, so the tool's writes and
// deletes there are refused (error 5). Writable again afterwards, so that the
// fixture can clear it.
class ReadOnlyMachineKey {
  public:
    explicit ReadOnlyMachineKey(const std::wstring& path);
    ReadOnlyMachineKey(const ReadOnlyMachineKey&) = delete;
    ReadOnlyMachineKey& operator=(const ReadOnlyMachineKey&) = delete;
    ~ReadOnlyMachineKey();

  private:
    UniqueHKey key_;
};

// The model's PatchRun key, so.
class ReadOnlyPatchRunKey : public ReadOnlyMachineKey {
  public:
    explicit ReadOnlyPatchRunKey(const PrinterTableRow& printer)
        : ReadOnlyMachineKey(ScratchMachine::FlagKeyPath(printer)) {}
};

// A scratch-machine test that runs once for every build of the tool.
class EachToolBuild : public ScratchMachine, public testing::WithParamInterface<ToolBuild> {
  protected:
    // Signed copies are made by the build; where the test program runs without
    // them (beside an unsigned release), their tests are skipped, saying why.
    void SetUp() override {
        ScratchMachine::SetUp();
        if (GetParam().signedCopy && !FileExists(ToolPath(GetParam()))) {
            GTEST_SKIP() << "no signed copy of the tool at "
                         << testing::PrintToString(ToolPath(GetParam()))
                         << ": the tool is not signed here";
        }
    }

    ToolRun RunTool(const std::wstring& arguments = L"") {
        return ScratchMachine::RunTool(GetParam(), TempFolder(), arguments);
    }

    // Moves the shortcut to its backup name, as a cut save leaves it, and runs
    // the tool while another program holds that file open without delete
    // sharing, so that it cannot be moved back (error 32).
    ToolRun RunWithBackupHeld(const std::wstring& link, const std::wstring& arguments) {
        const std::wstring backup = link + L".TamrelBackup";
        EXPECT_TRUE(MoveFileW(link.c_str(), backup.c_str()));
        HANDLE held = CreateFileW(backup.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(INVALID_HANDLE_VALUE, held);
        const ToolRun run = RunTool(arguments);
        CloseHandle(held);
        return run;
    }
};

// Names the test after the build it runs.
std::string ToolBuildName(const testing::TestParamInfo<ToolBuild>& info);

#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/PrinterShortCutUpdate.h"
#include "tests/support/ShortCutFile.h"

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

// What one run of the real executable left behind.
struct ToolRun {
    DWORD exitCode = 0;
    bool logExists = false;
    std::wstring log; // the log's UTF-16 text, decoded code unit for code unit
    size_t logBytes = 0;
};

// Gives each test a machine with no trace of the vendor: no Orvex keys in
// either registry hive, no Orvex shortcuts, an empty private temp folder and a
// private working directory. Everything is cleared again afterwards.
class ScratchMachine : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

  public:
    // Registry (64-bit view).
    static void InstallForMachine(const PrinterTableRow& printer);
    static void InstallForUser(const PrinterTableRow& printer);
    static void Install(const PrinterTableRow& printer);
    static void WriteFlag(const PrinterTableRow& printer, DWORD type,
                          const std::vector<BYTE>& data);
    static void WriteFlag(const PrinterTableRow& printer, DWORD value);
    static void CreatePatchRunKey(const PrinterTableRow& printer);
    // false when the flag value does not exist.
    static bool ReadFlag(const PrinterTableRow& printer, RegistryValue* value);
    // true when the flag is the REG_DWORD 1 the tool writes.
    static bool HasPatchFlag(const PrinterTableRow& printer);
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

    // Files.
    static bool FileExists(const std::wstring& path);
    static std::string FileBytes(const std::wstring& path);
    static void WriteFileBytes(const std::wstring& path, const std::string& bytes);
    static std::vector<std::wstring> FolderEntries(const std::wstring& folder);
    // Creates folder and its parents; paths longer than MAX_PATH are fine.
    static void CreateFolders(const std::wstring& folder);
    const std::wstring& TempFolder() const { return tempFolder_; } // ends with '\'
    const std::wstring& WorkFolder() const { return workFolder_; } // ends with '\'
    // Where the tool writes its log when its temporary folder is tempFolder.
    static std::wstring LogPathIn(std::wstring tempFolder);
    std::wstring LogPath() const { return LogPathIn(tempFolder_); }

    // Points update's log at a file of the test's own, for tests that call
    // the tool's members directly; AttachedLog() reads what they wrote.
    void AttachLog(PrinterShortCutUpdate* update);
    std::wstring AttachedLog() const;

    // Starts TamrelShortCutUpdate.exe with TMP and TEMP set to tempFolder and
    // the private working directory, waits for it, and reads its log.
    ToolRun RunTool(const std::wstring& tempFolder);
    ToolRun RunTool() { return RunTool(tempFolder_); }

  private:
    static void ClearVendorState();

    std::wstring scratchRoot_;
    std::wstring tempFolder_;
    std::wstring workFolder_;
    bool desktopHidden_ = false;
    PrinterShortCutUpdate* attached_ = nullptr;
};

// TamrelShortCutUpdate.exe, built beside the test program.
std::wstring ToolExecutablePath();

// The lines of a log's text, without their CR LF ends.
std::vector<std::wstring> LogLines(const std::wstring& log);

// The UTF-16 text a log with these lines holds.
std::wstring LogText(const std::vector<std::wstring>& lines);
std::string Utf16Bytes(const std::wstring& text);

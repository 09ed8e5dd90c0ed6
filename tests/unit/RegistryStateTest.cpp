/*
 * Tests how the updater reads and writes a printer's state in the registry: whether the printer
 * counts as installed, and whether its patch flag is set. Each fixture attaches a log to the
 * updater after the base set-up, so tests compare the exact log text along with the results.
 * Starting states come from helpers that write keys directly, and the flag's are run through both
 * a reading and a writing test.
 */
#include "tests/support/ScratchMachine.h"

#include "base/UniqueHKey.h"

namespace {

const PrinterTableRow& kPrinter = kPrinterTable[2]; // "Orvex Scriva 2210 series"

// Taking int lets a case mix numbers and character literals such as '1'. Each value is narrowed to
// one byte, so it should stay within 0 to 255.
std::vector<BYTE> Bytes(std::initializer_list<int> values) {
    return std::vector<BYTE>(values.begin(), values.end());
}

class RegistryState : public ScratchMachine {
  protected:
    void SetUp() override {
        ScratchMachine::SetUp();
        AttachLog(&update_);
    }
    PrinterShortCutUpdate update_;
};

struct InstallCase {
    const char* name;
    bool forMachine;
    bool forUser;
};

class InstallationCheck : public RegistryState, public testing::WithParamInterface<InstallCase> {};

// Installed means that both the machine's and the user's key are there; one alone gives false. The
// log gets its two lines only on success, so a printer that is not installed leaves it empty.
TEST_P(InstallationCheck, NeedsBothKeysAndLogsOnlyWhenInstalled) {
    if (GetParam().forMachine) {
        InstallForMachine(kPrinter);
    }
    if (GetParam().forUser) {
        InstallForUser(kPrinter);
    }
    const bool expected = GetParam().forMachine && GetParam().forUser;

    EXPECT_EQ(expected, update_.IsPrinterInstalled(kPrinter.printerName, kPrinter.productGuid));

    const std::wstring lines = expected ? LogText({L"  Installed Printer: Orvex Scriva 2210 series",
                                                   L"  Registr Check:    Success"})
                                        : L"";
    EXPECT_EQ(lines, AttachedLog());
}

INSTANTIATE_TEST_SUITE_P(Keys, InstallationCheck,
                         testing::Values(InstallCase{"MachineAndUser", true, true},
                                         InstallCase{"MachineOnly", true, false},
                                         InstallCase{"UserOnly", false, true},
                                         InstallCase{"Neither", false, false}),
                         [](const testing::TestParamInfo<InstallCase>& info) {
                             return std::string(info.param.name);
                         });

// Both kinds of key exist, but the machine's belongs to row 3 and the user's to row 2. A check
// that ignored the GUID in either place would wrongly report the printer as installed.
TEST_F(RegistryState, InstallationKeysOfAnotherModelDoNotCount) {
    InstallForMachine(kPrinterTable[3]);
    InstallForUser(kPrinter);
    EXPECT_FALSE(update_.IsPrinterInstalled(kPrinter.printerName, kPrinter.productGuid));
}

struct FlagCase {
    const char* name;
    bool patchRunKey;
    // Kept apart from the type so that a value with no bytes can be told from no value at all.
    bool hasValue;
    DWORD type;
    std::vector<BYTE> data;
    DWORD expected;
};

// Each case is a state the flag may be found in; both reading it and
// writing over it are tried from every state.
class PatchFlag : public RegistryState, public testing::WithParamInterface<FlagCase> {
  protected:
    // Runs before each test body, so the reading and the writing test both begin from a fresh copy
    // of the case's state.
    void SetUp() override {
        RegistryState::SetUp();
        if (GetParam().patchRunKey) {
            CreatePatchRunKey(kPrinter);
        }
        if (GetParam().hasValue) {
            WriteFlag(kPrinter, GetParam().type, GetParam().data);
        }
    }
};

// The value's type is ignored and up to four bytes are read, lowest first, with missing ones as
// zero: {2, 1} gives 2 + 1 * 256 = 0x0102. Longer data reads as 0, so even a REG_QWORD of 1 does
// not count as applied.
TEST_P(PatchFlag, ReadsTheValueBytesAsANumber) {
    EXPECT_EQ(GetParam().expected, update_.IsPatchApplied(kPrinter.productGuid));
    EXPECT_EQ(L"", AttachedLog());
}

TEST_P(PatchFlag, WritingLeavesADwordOneInThe64BitViewWhateverWasThere) {
    EXPECT_TRUE(update_.SetPatchFlag(kPrinter.productGuid));

    RegistryValue flag;
    // Without a flag to look at, the type and data checks below would mean nothing, so the test
    // stops here.
    ASSERT_TRUE(ReadFlag(kPrinter, &flag));
    EXPECT_EQ(static_cast<DWORD>(REG_DWORD), flag.type);
    // Old data must be replaced as a whole: the eight bytes of the REG_QWORD case have to end up
    // as exactly these four.
    EXPECT_EQ(Bytes({1, 0, 0, 0}), flag.data);
    EXPECT_EQ(LogText({L"  Registry Flag Path:SOFTWARE\\Orvex\\InstalledProducts\\"
                       L"{1C6B9E47-D825-4F03-9A7C-E04B13F6A290}\\PatchRun"}),
              AttachedLog());
    EXPECT_NE(0u, update_.IsPatchApplied(kPrinter.productGuid));
}

INSTANTIATE_TEST_SUITE_P(
    States, PatchFlag,
    testing::Values(
        FlagCase{"NoPatchRunKey", false, false, REG_NONE, {}, 0},
        FlagCase{"PatchRunKeyWithoutValue", true, false, REG_NONE, {}, 0},
        FlagCase{"DwordZero", true, true, REG_DWORD, Bytes({0, 0, 0, 0}), 0},
        FlagCase{"DwordOne", true, true, REG_DWORD, Bytes({1, 0, 0, 0}), 1},
        // L"1" with its terminating zero: four bytes, read as 0x31.
        FlagCase{"OneCharacterString", true, true, REG_SZ, Bytes({'1', 0, 0, 0}), 0x31},
        FlagCase{"TwoBytesFillTheLowBytes", true, true, REG_BINARY, Bytes({2, 1}), 0x0102},
        FlagCase{"EmptyValue", true, true, REG_BINARY, {}, 0},
        FlagCase{"SixBytesOfBinary", true, true, REG_BINARY, Bytes({9, 9, 9, 9, 9, 9}), 0},
        FlagCase{"MoreThanFourBytes", true, true, REG_QWORD, Bytes({1, 0, 0, 0, 0, 0, 0, 0}), 0}),
    [](const testing::TestParamInfo<FlagCase>& info) { return std::string(info.param.name); });

TEST_F(RegistryState, FlagIsNotWrittenToThe32BitView) {
    // Has to succeed first, or the missing key below would prove nothing.
    ASSERT_TRUE(update_.SetPatchFlag(kPrinter.productGuid));

    UniqueHKey key;
    // ERROR_FILE_NOT_FOUND shows that the key itself is missing from the 32-bit view, not merely
    // the value in it.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_LOCAL_MACHINE, FlagKeyPath(kPrinter).c_str(),
                                                  0, KEY_READ | KEY_WOW64_32KEY, key.put()));
}

} // namespace

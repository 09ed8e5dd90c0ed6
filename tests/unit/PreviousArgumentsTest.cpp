/*
 * Tests the registry records that keep a shortcut's earlier arguments, and the removal of the
 * patch flag stored in the same key. The fixtures write and read raw registry values through
 * helpers, so what the calls under test store or accept is judged by type and bytes, not by a
 * round trip through those same calls. Two parameterised suites cover reading a record and
 * deciding whether to replace it. The remaining tests remove a record or the flag and check what
 * is left in the key.
 */
#include "tests/support/ScratchMachine.h"

#include "base/UniqueHKey.h"
#include "registry/PreviousArguments.h"
#include "tests/support/ScratchKeys.h"

namespace {

const PrinterTableRow& kPrinter = kPrinterTable[2];
const std::wstring kGuid = kPrinter.productGuid;
// The desktop record's value name is spelled out here, so a change of the stored name fails these
// tests instead of silently orphaning existing records.
const wchar_t* const kDesktopRecord = L"PreviousArgumentsDesktop";
// KeepPreviousArguments treats this text specially: it becomes a record only where none exists,
// and never replaces one.
const wchar_t* const kToolArgument = L"-Start KTZDevicePage";

// Reading one character past size() is in bounds because c_str() ends in a zero. With that zero
// L"/tray" gives 12 bytes, without it 10, as wchar_t is two bytes on Windows.
std::vector<BYTE> StringBytes(const std::wstring& text, bool withZero = true) {
    const BYTE* bytes = reinterpret_cast<const BYTE*>(text.c_str());
    return std::vector<BYTE>(bytes, bytes + (text.size() + (withZero ? 1 : 0)) * sizeof(wchar_t));
}

class PreviousArguments : public ScratchMachine {
  protected:
    static void WriteRecord(DWORD type, const std::vector<BYTE>& data,
                            const wchar_t* name = kDesktopRecord) {
        WritePatchRunValue(kPrinter, name, type, data);
    }
    static bool ReadRecord(RegistryValue* value, const wchar_t* name = kDesktopRecord,
                           REGSAM view = kView64) {
        return ReadPatchRunValue(kPrinter, name, value, view);
    }
};

struct ReadCase {
    // Becomes the last part of the test's name, so it must be unique within the suite and hold
    // only letters, digits or underscores.
    const char* name;
    bool patchRunKey;
    // Since REG_NONE means that nothing is written, this table cannot express a stored value of
    // that type.
    DWORD type; // REG_NONE: no value
    std::vector<BYTE> data;
    ArgumentRecord::State state;
    std::wstring text;
};

class RecordRead : public PreviousArguments, public testing::WithParamInterface<ReadCase> {};

TEST_P(RecordRead, TakesOnlyAStringTheToolCouldHaveWritten) {
    if (GetParam().patchRunKey) {
        CreatePatchRunKey(kPrinter);
    }
    if (GetParam().type != REG_NONE) {
        WriteRecord(GetParam().type, GetParam().data);
    }

    const ArgumentRecord record = ReadPreviousArguments(kGuid, ShortCutPlace::Desktop);

    EXPECT_EQ(GetParam().state, record.state);
    // Compared through EXPECT_TRUE so that a failure prints a length rather than up to 65535
    // characters.
    EXPECT_TRUE(GetParam().text == record.text) << record.text.size() << " characters";
    // An absent record is no error: only Unreadable carries ERROR_INVALID_DATA, while Absent and
    // Valid both report ERROR_SUCCESS.
    const LONG expectedError =
        GetParam().state == ArgumentRecord::State::Unreadable ? ERROR_INVALID_DATA : ERROR_SUCCESS;
    EXPECT_EQ(expectedError, record.error);
    // Only the desktop value was ever written, so the program group must read as Absent in every
    // case, even where the desktop record is unreadable.
    EXPECT_EQ(ArgumentRecord::State::Absent,
              ReadPreviousArguments(kGuid, ShortCutPlace::ProgramGroup).state)
        << "each shortcut has a record of its own";
}

using State = ArgumentRecord::State;
// The greatest length accepted: 65535 characters and the zero make 131072 bytes. One more
// character turns the state to Unreadable.
const std::wstring kLongest(65535, L'a');

// Only REG_SZ is accepted, with or without its terminating zero, and even with no bytes at all.
// Three bytes are refused because they do not divide into two-byte characters. REG_EXPAND_SZ is
// refused although its bytes are a well-formed string. Refused data never reaches the caller: the
// text stays empty.
INSTANTIATE_TEST_SUITE_P(
    , RecordRead,
    testing::Values(ReadCase{"NoPatchRunKey", false, REG_NONE, {}, State::Absent, L""},
                    ReadCase{"NoValue", true, REG_NONE, {}, State::Absent, L""},
                    ReadCase{"String", true, REG_SZ, StringBytes(L"/tray \"%APPDATA%\" \u00e9"),
                             State::Valid, L"/tray \"%APPDATA%\" \u00e9"},
                    ReadCase{"StringWithoutItsZero", true, REG_SZ, StringBytes(L"/tray", false),
                             State::Valid, L"/tray"},
                    ReadCase{"EmptyStringOfTwoBytes", true, REG_SZ, StringBytes(L""), State::Valid,
                             L""},
                    ReadCase{"NoBytesAtAll", true, REG_SZ, {}, State::Valid, L""},
                    ReadCase{"LongestAShortCutHolds", true, REG_SZ, StringBytes(kLongest),
                             State::Valid, kLongest},
                    ReadCase{"LongerThanAShortCutHolds", true, REG_SZ, StringBytes(kLongest + L"a"),
                             State::Unreadable, L""},
                    ReadCase{"OddByteCount", true, REG_SZ, {'a', 0, 'b'}, State::Unreadable, L""},
                    ReadCase{"ExpandableString", true, REG_EXPAND_SZ, StringBytes(L"%TEMP%"),
                             State::Unreadable, L""},
                    ReadCase{"Dword", true, REG_DWORD, {1, 0, 0, 0}, State::Unreadable, L""}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// One starting record, the arguments the shortcut carries now, and the record that must be there
// afterwards.
struct KeepCase {
    const char* name;
    DWORD recordType; // REG_NONE: no record yet
    std::wstring record;
    std::wstring current;
    // Differs from REG_SZ only where an existing record of another type has to survive untouched.
    DWORD expectedType;
    std::wstring expected;
};

class RecordKeep : public PreviousArguments, public testing::WithParamInterface<KeepCase> {};

TEST_P(RecordKeep, FollowsWhatTheShortCutCarriesNow) {
    if (GetParam().recordType != REG_NONE) {
        WriteRecord(GetParam().recordType, StringBytes(GetParam().record));
    }

    EXPECT_EQ(ERROR_SUCCESS,
              KeepPreviousArguments(kGuid, ShortCutPlace::Desktop, GetParam().current));

    RegistryValue record;
    // Asserted, not just expected, because the comparisons below would otherwise look at a value
    // that was never read.
    ASSERT_TRUE(ReadRecord(&record));
    EXPECT_EQ(GetParam().expectedType, record.type);
    // Comparing bytes also pins the terminating zero: empty arguments must leave a two-byte value,
    // which is distinct from having no record.
    EXPECT_EQ(StringBytes(GetParam().expected), record.data);
    RegistryValue other;
    // Keeping the desktop arguments must not create the program group's record as a side effect.
    EXPECT_FALSE(ReadRecord(&other, L"PreviousArgumentsProgramGroup"));
    EXPECT_FALSE(ReadRecord(&other, kDesktopRecord, kView32)) << "the 64-bit view only";
}

// Any arguments other than the tool's own replace the record, whatever its type: "/tray" becomes
// "/new", and a REG_EXPAND_SZ "/odd" becomes a REG_SZ "/new". The tool's own argument leaves an
// existing record alone, so patching a second time keeps "/tray" and does not lose it. With no
// record yet, whatever is there is stored, even the tool's own argument.
INSTANTIATE_TEST_SUITE_P(
    , RecordKeep,
    testing::Values(
        KeepCase{"NoRecordYet", REG_NONE, L"", L"/tray --lang=en", REG_SZ, L"/tray --lang=en"},
        KeepCase{"NoRecordAndTheToolsOwnArgument", REG_NONE, L"", kToolArgument, REG_SZ,
                 kToolArgument},
        KeepCase{"EmptyArgumentsAreARecordToo", REG_NONE, L"", L"", REG_SZ, L""},
        KeepCase{"PatchedAgainKeepsTheRealOne", REG_SZ, L"/tray", kToolArgument, REG_SZ, L"/tray"},
        KeepCase{"ChangedSinceGetsANewRecord", REG_SZ, L"/tray", L"/new", REG_SZ, L"/new"},
        KeepCase{"OddRecordIsNotOverwrittenWithTheToolsOwn", REG_EXPAND_SZ, L"/odd", kToolArgument,
                 REG_EXPAND_SZ, L"/odd"},
        KeepCase{"OddRecordIsReplacedByWhatIsThereNow", REG_EXPAND_SZ, L"/odd", L"/new", REG_SZ,
                 L"/new"}),
    [](const testing::TestParamInfo<KeepCase>& info) { return std::string(info.param.name); });

TEST_F(PreviousArguments, RemovingARecordLeavesTheOtherAndTheFlag) {
    // The flag lies in the same key as the records, so its survival shows that removing a record
    // takes neither the key nor its other values.
    WriteFlag(kPrinter, 1);
    ASSERT_EQ(ERROR_SUCCESS, WritePreviousArguments(kGuid, ShortCutPlace::Desktop, L"/a"));
    ASSERT_EQ(ERROR_SUCCESS, WritePreviousArguments(kGuid, ShortCutPlace::ProgramGroup, L"/b"));

    EXPECT_EQ(ERROR_SUCCESS, RemovePreviousArguments(kGuid, ShortCutPlace::Desktop));
    EXPECT_EQ(ERROR_SUCCESS, RemovePreviousArguments(kGuid, ShortCutPlace::Desktop))
        << "a record that is not there is no failure";

    RegistryValue value;
    EXPECT_FALSE(ReadRecord(&value));
    EXPECT_TRUE(ReadRecord(&value, L"PreviousArgumentsProgramGroup"));
    EXPECT_TRUE(HasPatchFlag(kPrinter));
}

// Adds an updater whose log is captured, so that a test can also demand that a removal logs
// nothing.
class FlagRemoval : public PreviousArguments {
  protected:
    void SetUp() override {
        PreviousArguments::SetUp();
        AttachLog(&update_);
    }
    PrinterShortCutUpdate update_;
};

// The flag is the key's only content here, so removing it empties the key and the key goes too.
// The product's key above it must stay. The second call then finds no key at all and still
// succeeds.
TEST_F(FlagRemoval, TakesTheKeyAlongOnceNothingElseIsInIt) {
    WriteFlag(kPrinter, 1);

    EXPECT_EQ(ERROR_SUCCESS, update_.RemovePatchFlag(kGuid));

    EXPECT_FALSE(MachineKeyExists(FlagKeyPath(kPrinter), kView64));
    EXPECT_TRUE(MachineKeyExists(L"SOFTWARE\\Orvex\\InstalledProducts\\" + kGuid, kView64));
    EXPECT_EQ(ERROR_SUCCESS, update_.RemovePatchFlag(kGuid)) << "nothing left to remove";
    EXPECT_EQ(L"", AttachedLog());
}

// A value and a subkey that are not the flag's are both in the key, so only the flag may go.
// Deleting the key regardless would destroy data belonging to something else.
TEST_F(FlagRemoval, LeavesTheKeyWithWhatElseIsInIt) {
    WriteFlag(kPrinter, 1);
    WriteRecord(REG_SZ, StringBytes(L"/x"), L"SomebodyElses");
    UniqueHKey subkey;
    CreateKey(HKEY_LOCAL_MACHINE, FlagKeyPath(kPrinter) + L"\\Sub", &subkey);
    // Closes the test's own handle first, so that it holds nothing open below the key during the
    // removal.
    subkey.reset();

    EXPECT_EQ(ERROR_SUCCESS, update_.RemovePatchFlag(kGuid));

    RegistryValue value;
    EXPECT_FALSE(ReadFlag(kPrinter, &value));
    EXPECT_TRUE(ReadRecord(&value, L"SomebodyElses"));
    EXPECT_TRUE(MachineKeyExists(FlagKeyPath(kPrinter) + L"\\Sub", kView64));
}

} // namespace

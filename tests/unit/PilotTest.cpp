// The pilot runner's decisions that Wine cannot show end to end: whether it
// admits itself (Wine is never a Windows Sandbox), how it judges a signature
// and a task's result, what it counts as Orvex or tool state and how it
// removes only its own; and how it reads what GoogleTest writes about tests
// that failed more than once or were skipped.
#include <gtest/gtest.h>

#include <functional>

#include "pilot/PilotGuard.h"
#include "pilot/PilotResults.h"
#include "pilot/PilotSandbox.h"
#include "pilot/PilotSignature.h"
#include "pilot/PilotTask.h"
#include "pilot/PilotFiles.h"
#include "pilot/PilotText.h"
#include "tests/support/ScratchKeys.h"
#include "tests/support/ScratchMachine.h"
#include "tests/support/ToolRun.h"
#include "tests/support/UnixLinks.h"

using namespace pilot;

namespace {

// Windows Sandbox as the launcher meant it: every signal, the token, another
// MachineGuid, nobody managing it, nothing of Orvex's.
AdmissionFacts Sandbox() {
    // What is not set here stays at its default, which must mean "nothing found" for the unchanged
    // facts to be admitted. Each case starts from these facts and alters just what it is about, so
    // a refusal can be put down to that.
    AdmissionFacts facts;
    facts.elevated = true;
    facts.computerName = L"0A1B2C3D-PILOT";
    facts.signals.userName = L"WDAGUtilityAccount";
    facts.signals.sandboxUser = true;
    facts.signals.containerService = true;
    facts.signals.vmsmbDevice = true;
    facts.token = TokenState::Valid;
    facts.host = HostCheck::Differs;
    return facts;
}

// A virtual machine of the administrator's, named on the command line.
AdmissionFacts Throwaway() {
    // Neither a token, nor a host check, nor a sandbox signal is set: a machine named on the
    // command line must be admitted without them.
    AdmissionFacts facts;
    facts.elevated = true;
    facts.computerName = L"PILOT-VM";
    // Differs from computerName in letter case alone, so admitting these facts unchanged shows
    // that case does not count.
    facts.throwawayName = L"pilot-vm";
    facts.signals.userName = L"admin";
    return facts;
}

// One question to Admit: base builds the facts, change alters them in place, and the answer must
// match admitted and contain reasonHas. As base is a function and not a value, no case sees what
// another one changed.
struct AdmissionCase {
    const char* name;
    AdmissionFacts (*base)();
    std::function<void(AdmissionFacts&)> change;
    bool admitted;
    const wchar_t* reasonHas;
};

class PilotAdmission : public testing::TestWithParam<AdmissionCase> {};

TEST_P(PilotAdmission, AdmitsOnlyAnUnmanagedSandboxOrTheMachineNamedWithoutForeignState) {
    const AdmissionCase& c = GetParam();
    AdmissionFacts facts = c.base();
    c.change(facts);
    const Admission admission = Admit(facts);
    EXPECT_EQ(c.admitted, admission.admitted) << Utf8(admission.reason);
    // The reason is checked for admissions as well as refusals. A part of the text is enough, so
    // the wording around it can change without breaking a case.
    EXPECT_NE(std::wstring::npos, admission.reason.find(c.reasonHas)) << Utf8(admission.reason);
}

// Serves the cases that take the base facts as they are. The test calls change without asking
// whether it is set, and an empty std::function would throw.
const auto kAsIs = [](AdmissionFacts&) {};

INSTANTIATE_TEST_SUITE_P(
    Cases, PilotAdmission,
    testing::Values(
        AdmissionCase{"TheSandboxWithEverySignal", Sandbox, kAsIs, true,
                      L"Windows Sandbox: user WDAGUtilityAccount"},
        AdmissionCase{"TheSandboxUserAndOneMoreSignal", Sandbox,
                      [](AdmissionFacts& f) { f.signals.containerService = false; }, true,
                      L"vmsmb device: yes"},
        AdmissionCase{"TheSandboxUserAlone", Sandbox,
                      [](AdmissionFacts& f) {
                          // With the case before and the one after, this sets the rule for the
                          // signals: the sandbox user with the vmsmb device is enough, the user
                          // with neither other signal is not, and both other signals without the
                          // user are not.
                          f.signals.containerService = false;
                          f.signals.vmsmbDevice = false;
                      },
                      false, L"does not look like Windows Sandbox"},
        AdmissionCase{"BothOtherSignalsWithoutTheSandboxUser", Sandbox,
                      [](AdmissionFacts& f) {
                          // The flag and the name are separate fields, so both change to keep the
                          // facts consistent.
                          f.signals.sandboxUser = false;
                          f.signals.userName = L"alice";
                      },
                      false, L"its user is always WDAGUtilityAccount"},
        AdmissionCase{"NoToken", Sandbox, [](AdmissionFacts& f) { f.token = TokenState::Missing; },
                      false, L"no launcher token"},
        AdmissionCase{"AForeignToken", Sandbox,
                      [](AdmissionFacts& f) { f.token = TokenState::Malformed; }, false,
                      L"not one StartPilot.cmd wrote"},
        AdmissionCase{"TheLaunchersOwnMachineGuid", Sandbox,
                      [](AdmissionFacts& f) { f.host = HostCheck::Matches; }, false,
                      L"MachineGuid is the one StartPilot.cmd ran on"},
        AdmissionCase{"AnUnreadableMachineGuid", Sandbox,
                      [](AdmissionFacts& f) { f.host = HostCheck::Unknown; }, false,
                      L"MachineGuid cannot be read"},
        AdmissionCase{"ASandboxNeedsElevation", Sandbox,
                      [](AdmissionFacts& f) { f.elevated = false; }, false, L"not elevated"},
        AdmissionCase{"ADomainMember", Sandbox,
                      [](AdmissionFacts& f) { f.managedBy = {L"joined to the domain CORP"}; },
                      false, L"this machine is joined to the domain CORP"},
        AdmissionCase{"AnMdmEnrolment", Sandbox,
                      [](AdmissionFacts& f) { f.managedBy = {L"enrolled in MDM by a@b.example"}; },
                      false, L"enrolled in MDM by a@b.example"},
        AdmissionCase{"AManagementThatCannotBeAsked", Sandbox,
                      [](AdmissionFacts& f) {
                          // A question that got no answer counts against the machine:
                          // managementUnknown refuses just as managedBy does, although nothing
                          // says that the machine is managed.
                          f.managementUnknown = {L"whether it is enrolled in MDM (0x80070005)"};
                      },
                      false, L"cannot tell whether it is enrolled in MDM (0x80070005)"},
        AdmissionCase{"OrvexStateTheKitDidNotMake", Sandbox,
                      [](AdmissionFacts& f) {
                          // The sandbox signals and the token are still in order here; the state
                          // alone refuses the run, because the tests would delete it.
                          f.vendorState = {L"HKLM\\SOFTWARE\\Orvex (32-bit view, WOW6432Node)"};
                      },
                      false,
                      L"did not make, which its tests would delete: HKLM\\SOFTWARE\\Orvex (32"},
        AdmissionCase{"TheKitsOwnStateUnderItsMarker", Sandbox,
                      [](AdmissionFacts& f) {
                          // State is found here as in the case before, and markerPresent turns the
                          // refusal into an admission whose reason announces the removal. The next
                          // case shows the other side: a marker that cannot be read refuses the
                          // run even though no state was found.
                          f.vendorState = {L"HKLM\\SOFTWARE\\Orvex (64-bit view)"};
                          f.markerPresent = true;
                      },
                      true, L"is removed first"},
        AdmissionCase{"AnUnreadableMarker", Sandbox,
                      [](AdmissionFacts& f) { f.markerUnreadable = true; }, false,
                      L"marker (HKLM\\SOFTWARE\\TamrelPilot) cannot be read"},
        AdmissionCase{"TheMachineNamedWithAnyCase", Throwaway, kAsIs, true,
                      L"the throwaway machine PILOT-VM, as vouched for"},
        AdmissionCase{"AnotherMachinesName", Throwaway,
                      [](AdmissionFacts& f) { f.throwawayName = L"PILOT-VM2"; }, false,
                      L"/ThrowawayMachine:PILOT-VM2 names another machine: this one is PILOT-VM"},
        AdmissionCase{"ANamedMachineInADomain", Throwaway,
                      [](AdmissionFacts& f) { f.managedBy = {L"joined to the domain CORP"}; },
                      false, L"never runs on a managed machine"},
        AdmissionCase{"ANamedMachineWithOrvexState", Throwaway,
                      [](AdmissionFacts& f) {
                          // A short cut is foreign state just as a registry key is, and naming the
                          // machine on the command line does not excuse it.
                          f.vendorState = {L"C:\\users\\Public\\Desktop\\Orvex Velora 1050 "
                                           L"series.lnk"};
                      },
                      false, L"Orvex Velora 1050 series.lnk"},
        AdmissionCase{"ANamedMachineNeedsElevation", Throwaway,
                      [](AdmissionFacts& f) { f.elevated = false; }, false, L"not elevated"}),
    [](const testing::TestParamInfo<AdmissionCase>& info) { return info.param.name; });

// The token carries a hash of the launcher's MachineGuid, salted with the
// token itself: the runner tells the launcher's machine by it.
TEST(PilotToken, IsReadOnlyAsStartPilotWritesItAndItsHashNamesOneMachine) {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    // The random part keeps this run apart from one beside it and from the leftovers of an earlier
    // one: a failed ASSERT returns before the folder is deleted, and the first read below needs a
    // folder without a token.
    const std::wstring folder = std::wstring(temp) + L"pilot-token-" + RandomHex(4);
    ASSERT_TRUE(MakeFolders(folder));
    const std::wstring file = folder + L"\\" + kTokenFileName;
    // A folder without the file reads as Missing, while a file with the wrong content reads as
    // Malformed further down. Admit gives a different reason for each, so the two must not be
    // merged.
    EXPECT_EQ(TokenState::Missing, ReadToken(folder).state);
    const std::wstring token = RandomHex(32);
    const std::wstring guid = L"722AA0A6-2555-4444-9BCF-DA40B3FA9D66";
    const std::wstring hash = HostHash(token, guid);
    ASSERT_EQ(64u, hash.size());
    EXPECT_EQ(hash, HostHash(token, L"722aa0a6-2555-4444-9bcf-da40b3fa9d66")) << "case is no part";
    // The last digit alone differs, 7 instead of 6, so it must have a part in the hash too.
    EXPECT_NE(hash, HostHash(token, L"722aa0a6-2555-4444-9bcf-da40b3fa9d67"));
    // The same machine gets another hash under another token, so a hash can be checked only
    // together with the token it was made with.
    EXPECT_NE(hash, HostHash(RandomHex(32), guid)) << "salted with the token";

    // The layout that reads as valid: the token on the first line and the hash on the second, each
    // ended by CR LF. ReadToken must return both without the line ends.
    ASSERT_TRUE(WriteWholeFile(file, Utf8(token + L"\r\n" + hash + L"\r\n")));
    const Token read = ReadToken(folder);
    EXPECT_EQ(TokenState::Valid, read.state);
    EXPECT_EQ(token, read.value);
    EXPECT_EQ(hash, read.hostHash);
    EXPECT_EQ(TokenState::Valid, ReadToken(folder).state) << "reading it uses nothing up";
    // Four near misses, each written over the one before: the token without a hash line, a token
    // one character short, a hash of the right length that starts with z, which is no hex digit,
    // and a valid pair followed by a third line. ReadToken must therefore check lengths,
    // characters and the number of lines.
    for (const std::wstring& foreign :
         {token + L"\r\n", token.substr(1) + L"\r\n" + hash + L"\r\n",
          token + L"\r\nz" + hash.substr(1) + L"\r\n", token + L"\r\n" + hash + L"\r\nmore\r\n"}) {
        ASSERT_TRUE(WriteWholeFile(file, Utf8(foreign)));
        EXPECT_EQ(TokenState::Malformed, ReadToken(folder).state) << Utf8(foreign);
    }
    EXPECT_TRUE(DeleteTree(folder));
}

// What Get-AuthenticodeSignature says, and the chain's faults, judged.
struct SignatureCase {
    const char* name;
    // The rows give the status, the signer and the list of chain faults, in that order.
    SignatureSeen seen;
    // Empty where no signer was named. A valid signature then passes whoever signed, and an
    // untrusted root does not pass at all.
    const char* signer; // as /Signer names it
    bool passes;
    const char* reasonHas;
};

// The cases need no more of these two values than that they have the same form and differ.
const char* const kKitSigner = "0123456789ABCDEF0123456789ABCDEF01234567";
const char* const kOtherSigner = "FEDCBA9876543210FEDCBA9876543210FEDCBA98";

class PilotSignature : public testing::TestWithParam<SignatureCase> {};

TEST_P(PilotSignature, PassesOnlyAValidOrTheNamedSignersUntrustedRoot) {
    const SignatureCase& c = GetParam();
    // JudgeSignature gets what was seen as plain values, so these cases need no signed file, no
    // certificate and no change to the machine's trusted roots.
    const SignatureVerdict verdict = JudgeSignature(c.seen, c.signer);
    EXPECT_EQ(c.passes, verdict.passes) << verdict.reason;
    EXPECT_NE(std::string::npos, verdict.reason.find(c.reasonHas)) << verdict.reason;
}

// The rule the rows set out: Valid passes unless /Signer names another certificate. UnknownError
// passes in one form, with the named signer and UntrustedRoot as the single chain fault. A second
// fault such as NotTimeValid or Revoked, a different fault, no fault, another signer or no named
// signer each make it fail. NotTrusted fails even with the same signer and the same fault, so the
// status has to be looked at before the chain.
INSTANTIATE_TEST_SUITE_P(
    Cases, PilotSignature,
    testing::Values(
        SignatureCase{"Valid", {"Valid", kKitSigner, {}}, "", true, "Valid"},
        SignatureCase{
            "ValidFromTheNamedSigner", {"Valid", kKitSigner, {}}, kKitSigner, true, "Valid"},
        SignatureCase{"ValidFromAnotherThanTheNamedSigner",
                      {"Valid", kOtherSigner, {}},
                      kKitSigner,
                      false,
                      "not by the certificate /Signer names"},
        SignatureCase{"UntrustedRootOfTheNamedSigner",
                      {"UnknownError", kKitSigner, {"UntrustedRoot"}},
                      kKitSigner,
                      true,
                      "the root that this machine does not trust"},
        SignatureCase{"UntrustedRootWithoutASignerNamed",
                      {"UnknownError", kKitSigner, {"UntrustedRoot"}},
                      "",
                      false,
                      "only for the signer named with /Signer"},
        SignatureCase{"UntrustedRootOfAnotherSigner",
                      {"UnknownError", kOtherSigner, {"UntrustedRoot"}},
                      kKitSigner,
                      false,
                      "not by the certificate /Signer names"},
        SignatureCase{"UntrustedRootAndExpired",
                      {"UnknownError", kKitSigner, {"UntrustedRoot", "NotTimeValid"}},
                      kKitSigner,
                      false,
                      "UntrustedRoot, NotTimeValid"},
        SignatureCase{"ExpiredAlone",
                      {"UnknownError", kKitSigner, {"NotTimeValid"}},
                      kKitSigner,
                      false,
                      "only an untrusted root"},
        SignatureCase{"UnknownErrorWithATrustedChain",
                      {"UnknownError", kKitSigner, {}},
                      kKitSigner,
                      false,
                      "chain faults none"},
        SignatureCase{"RevokedAndUntrustedRoot",
                      {"UnknownError", kKitSigner, {"Revoked", "UntrustedRoot"}},
                      kKitSigner,
                      false,
                      "Revoked, UntrustedRoot"},
        SignatureCase{"NotTrustedOnPurpose",
                      {"NotTrusted", kKitSigner, {"UntrustedRoot"}},
                      kKitSigner,
                      false,
                      "status NotTrusted"},
        SignatureCase{"HashMismatch",
                      {"HashMismatch", kKitSigner, {}},
                      kKitSigner,
                      false,
                      "status HashMismatch"},
        SignatureCase{"NotSigned", {"NotSigned", "", {}}, "", false, "no signer certificate"}),
    [](const testing::TestParamInfo<SignatureCase>& info) { return info.param.name; });

// Task Scheduler's last run result beside LastRun's ExitCode.
struct ExitCodeCase {
    const char* name;
    LONG taskResult;
    bool hasLastRun;
    // Without a LastRun this holds 0 as a filler, which must not be taken for an exit code: the
    // row AnExitWithoutLastRun has 0 on both sides and still disagrees.
    DWORD lastRunExit;
    bool agrees;
    const char* textHas;
};

class PilotExitCodes : public testing::TestWithParam<ExitCodeCase> {};

TEST_P(PilotExitCodes, AgreeOnlyWhenTheToolEndedAsTaskSchedulerSaw) {
    const ExitCodeCase& c = GetParam();
    const Agreement agreement = CompareExitCodes(c.taskResult, c.hasLastRun, c.lastRunExit);
    EXPECT_EQ(c.agrees, agreement.agrees) << agreement.text;
    EXPECT_NE(std::string::npos, agreement.text.find(c.textHas)) << agreement.text;
}

// Agreement is not success: 4 beside 4 agrees, 1 beside 0 does not. The code 1618 turns the rule
// for LastRun round, because a run that finds the lock held writes none: 1618 without a LastRun
// agrees, with one it disagrees. Task Scheduler's own codes for "has not yet run" and "running"
// are no exit codes of the tool, so they disagree whether or not there is a LastRun.
INSTANTIATE_TEST_SUITE_P(
    Cases, PilotExitCodes,
    testing::Values(
        ExitCodeCase{"BothZero", 0, true, 0, true,
                     "last run result 0x00000000 (0) and LastRun's ExitCode 0 agree"},
        ExitCodeCase{"BothFour", 4, true, 4, true, "(4) and LastRun's ExitCode 4 agree"},
        ExitCodeCase{"Different", 1, true, 0, false, "disagree"},
        ExitCodeCase{"AnExitWithoutLastRun", 0, false, 0, false, "no LastRun disagree"},
        ExitCodeCase{"TheLockHeldWritesNoLastRun", 1618, false, 0, true,
                     "another run held the lock"},
        ExitCodeCase{"TheLockHeldYetALastRun", 1618, true, 0, false, "disagree"},
        ExitCodeCase{"HasNotYetRun", kTaskHasNotRun, false, 0, false,
                     "0x00041303 (267011), \"has not yet run\", and no LastRun: the tool never"},
        ExitCodeCase{"StillRunning", kTaskIsRunning, true, 0, false, "\"running\""}),
    [](const testing::TestParamInfo<ExitCodeCase>& info) { return info.param.name; });

// Each kind of Orvex or tool state the pilot refuses to run beside, planted
// in the scratch machine's real registry and files, is found by its name.
struct StatePlant {
    const char* name;
    // A function, because the rows are built when the tests are registered, before SetUp has
    // prepared the scratch machine. The test body calls it once the machine is known to be empty.
    std::function<void()> plant;
    // A part of the single line that FindVendorState must return after the plant.
    const wchar_t* foundAs;
};

// The table's fourth row. The short cut case below expects this model's name, Orvex Scriva 2230
// series, so a change in the table's order has to be followed there.
const PrinterTableRow& kModel = kPrinterTable[3];

// The running kit's own state is the pilot's, never a planted one's: these
// tests remove the pilot's folder and marker, and run only from a build's own
// folder, under Wine.
class PilotVendorState : public ScratchMachine, public testing::WithParamInterface<StatePlant> {
  protected:
    void SetUp() override {
        ScratchMachine::SetUp();
        // Both checks must stand before the removals. GTEST_SKIP returns from SetUp at once, so
        // the folder and the marker of a running pilot stay untouched; GoogleTest then leaves out
        // the test body but still calls TearDown.
        if (RunsInsideAKit()) {
            GTEST_SKIP() << "this runs inside the pilot kit, whose own folder and marker it "
                            "would find and remove";
        }
        if (!UnderWine()) {
            GTEST_SKIP() << "on Windows this runs inside the pilot, whose own state it would "
                            "find and remove";
        }
        // Clears what an earlier test that was cut short may have left, since a leftover folder
        // would be found as state before anything is planted.
        RemoveAll(PilotLocalFolder());
        DeleteKeyTree(HKEY_LOCAL_MACHINE, L"SOFTWARE\\TamrelPilot");
    }
    void TearDown() override {
        // TearDown runs after a skip too. Without this check it would delete the very folder and
        // marker that the skip in SetUp protects.
        if (!IsSkipped()) {
            RemoveAll(PilotLocalFolder());
            DeleteKeyTree(HKEY_LOCAL_MACHINE, L"SOFTWARE\\TamrelPilot");
        }
        ScratchMachine::TearDown();
    }
};

TEST_P(PilotVendorState, IsFoundByTheNameAnAdministratorLooksFor) {
    // Has to be empty first, or a leftover could pass for the item planted next.
    ASSERT_EQ(std::vector<std::wstring>{}, FindVendorState());
    GetParam().plant();
    const std::vector<std::wstring> found = FindVendorState();
    // Exactly one: a key planted in one registry view must not be reported for the other as well,
    // and a key with a subkey, such as Orvex with InstalledProducts, counts as one item.
    ASSERT_EQ(1u, found.size());
    EXPECT_NE(std::wstring::npos, found[0].find(GetParam().foundAs)) << Utf8(found[0]);
}

// The handle closes on return and the key stays. The view decides which of the two SOFTWARE
// branches gets it: the 64-bit one by default, the one for 32-bit programs with kView32.
void MakeKey(HKEY root, const std::wstring& path, REGSAM view = KEY_WOW64_64KEY) {
    UniqueHKey key;
    CreateKey(root, path, &key, view);
}

// Several rows plant something deeper than what is reported: the key ending in LastRun is found as
// TamrelShortCutUpdate, and the model's folder as the Orvex group above it. For the user's hive
// and the folders the expected text leaves out the start of the path, which depends on the user
// and the machine.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PilotVendorState,
    testing::Values(
        StatePlant{"OrvexFor64BitPrograms",
                   [] { MakeKey(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Orvex\\InstalledProducts"); },
                   L"HKLM\\SOFTWARE\\Orvex (64-bit view)"},
        StatePlant{"OrvexFor32BitPrograms",
                   [] { MakeKey(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Orvex", kView32); },
                   L"HKLM\\SOFTWARE\\Orvex (32-bit view, WOW6432Node)"},
        StatePlant{"TheToolsOwnKey",
                   [] { MakeKey(HKEY_LOCAL_MACHINE, L"SOFTWARE\\TamrelShortCutUpdate\\LastRun"); },
                   L"HKLM\\SOFTWARE\\TamrelShortCutUpdate (64-bit view)"},
        StatePlant{"OrvexInALoadedUserHive",
                   [] { MakeKey(HKEY_CURRENT_USER, L"Software\\Orvex\\Orvex Scriva 2230 series"); },
                   L"\\Software\\Orvex"},
        StatePlant{"TheStartMenuGroup",
                   [] { CreateFolders(kCommonPrograms + L"\\Orvex\\Orvex Scriva 2230 series"); },
                   L"\\Start Menu\\Programs\\Orvex"},
        StatePlant{"AModelsShortCutOnThePublicDesktop",
                   [] { WriteShortCut(ScratchMachine::DesktopLink(kModel), TypicalShortCut()); },
                   L"\\Desktop\\Orvex Scriva 2230 series.lnk"},
        StatePlant{"ThePilotsFolder", [] { CreateFolders(PilotLocalFolder() + L"kit"); },
                   L"TamrelPilot"}),
    [](const testing::TestParamInfo<StatePlant>& info) { return info.param.name; });

// The kit's marker makes every such item its own: a run cut short is cleaned
// up from it alone, and without it nothing is deleted.
TEST_F(PilotVendorState, IsRemovedOnlyUnderTheKitsMarker) {
    MakeKey(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Orvex\\InstalledProducts");
    MakeKey(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Orvex", kView32);
    MakeKey(HKEY_CURRENT_USER, L"Software\\Orvex\\x");
    CreateFolders(kCommonPrograms + L"\\Orvex\\x");
    ASSERT_TRUE(SUCCEEDED(WriteShortCut(ScratchMachine::DesktopLink(kModel), TypicalShortCut())));
    CreateFolders(PilotLocalFolder() + L"work\\tests");
    // One item for each thing planted above: Orvex in both registry views, the user's key, the
    // Start Menu group, the short cut and the pilot's folder. The count is asserted because a kind
    // that was not found here would also seem removed later.
    const size_t planted = FindVendorState().size();
    ASSERT_EQ(6u, planted);

    EXPECT_EQ(MarkerState::Absent, ReadMarker());
    // CleanUpFromMarker returns lines of text about what it could not do. Here one line says why
    // nothing was removed; the empty list expected further down means that nothing was left over.
    EXPECT_EQ(std::vector<std::wstring>{L"no marker of the kit: nothing was removed"},
              CleanUpFromMarker());
    // The count must still be six, which shows that the message is true and the clean-up did not
    // delete first and report afterwards.
    EXPECT_EQ(planted, FindVendorState().size());

    // A key of the marker's name without its value is no marker.
    MakeKey(HKEY_LOCAL_MACHINE, L"SOFTWARE\\TamrelPilot");
    EXPECT_EQ(MarkerState::Absent, ReadMarker());
    ASSERT_TRUE(WriteMarker());
    EXPECT_EQ(MarkerState::Present, ReadMarker());
    // Set while the marker is there, because the marker records it. The clean-up can then tell
    // that this policy is the kit's own and take it back.
    ASSERT_TRUE(SetLockdownPolicy(true));
    EXPECT_EQ(std::vector<std::wstring>{}, CleanUpFromMarker());
    EXPECT_EQ(std::vector<std::wstring>{}, FindVendorState());
    // The marker goes together with the state. If it stayed, Orvex state that appeared later would
    // pass for the kit's own and could be deleted.
    EXPECT_EQ(MarkerState::Absent, ReadMarker());
    // Room for a short value. If the policy were still set, the call would return success, or
    // ERROR_MORE_DATA for a longer text, but not ERROR_FILE_NOT_FOUND.
    wchar_t policy[8] = {};
    DWORD size = sizeof policy;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegGetValueW(HKEY_LOCAL_MACHINE,
                           L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
                           L"__PSLockdownPolicy", RRF_RT_REG_SZ, nullptr, policy, &size))
        << "the lockdown the marker recorded is gone with it";
}

// The clean-up deletes what is at its paths, never what a link there points
// at. Only Wine makes a link here (a Unix one, which no handle shows as a
// reparse point): the delete then leaves it, and what it points at, alone.
TEST(PilotCleanUp, NeverEntersALinkAtTheFolderOrBelowIt) {
    if (!UnderWine()) {
        GTEST_SKIP() << "only Wine makes a link without privileges; on Windows a link is a "
                        "reparse point, which the delete removes by its own handle";
    }
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    // Ends in a backslash, so the names below are appended without one.
    const std::wstring root = std::wstring(temp) + L"pilot-cleanup-" + RandomHex(4) + L"\\";
    // The folder outside lies beside the tree and stands for something that is not the kit's. Its
    // file must outlast each delete but the last, which takes the whole root.
    const std::wstring outside = root + L"outside", tree = root + L"tree";
    ASSERT_TRUE(MakeFolders(outside) && MakeFolders(tree + L"\\work"));
    ASSERT_TRUE(WriteWholeFile(outside + L"\\victim.txt", "keep me"));
    ASSERT_TRUE(WriteWholeFile(tree + L"\\work\\mine.txt", "mine"));
    // Two links to the same folder, one deep inside the tree and one in the place of the tree
    // itself, since a check at the top alone would miss the first and a check of the entries alone
    // the second.
    ASSERT_TRUE(LinkFolder(tree + L"\\work\\link", outside));
    ASSERT_TRUE(LinkFolder(root + L"linked-tree", outside));

    EXPECT_FALSE(DeleteTree(root + L"linked-tree")) << "a link at the folder itself";
    // False, because the link stays and so do the folders above it. The tree's own file must be
    // gone all the same: the delete goes on past what it leaves and reports it at the end.
    EXPECT_FALSE(DeleteTree(tree)) << "a link below it";
    EXPECT_TRUE(pilot::FileExists(outside + L"\\victim.txt"));
    EXPECT_FALSE(pilot::FileExists(tree + L"\\work\\mine.txt")) << "what is the tree's own goes";

    // The links have to go before the last deletes, which expect true: DeleteTree leaves a link in
    // place and would return false again.
    EXPECT_TRUE(UnlinkFolder(tree + L"\\work\\link"));
    EXPECT_TRUE(UnlinkFolder(root + L"linked-tree"));
    // A second call finishes what the first one left, so a partial delete can be repeated once its
    // obstacle is gone.
    EXPECT_TRUE(DeleteTree(tree));
    EXPECT_TRUE(pilot::FileExists(outside + L"\\victim.txt"));
    EXPECT_TRUE(DeleteTree(root));
}

// What the elevated runner writes (a report, a task definition, a log) is a
// new file of its own: what had the name goes by handle, a folder of that
// name stays, and a link at the name is never written through.
TEST(PilotFiles, AreWrittenAnewAndNeverThroughALinkAtTheirName) {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring root = std::wstring(temp) + L"pilot-files-" + RandomHex(4) + L"\\";
    // A folder with the name of a text file, put where a report would go. The file in it shows
    // later whether the folder was emptied to make room.
    ASSERT_TRUE(MakeFolders(root + L"folder.txt"));
    ASSERT_TRUE(WriteWholeFile(root + L"folder.txt\\inside.txt", "inside"));
    std::string read;

    // Longer than the text that follows, so that remains of it would show after PASS if the new
    // text were merely written over the old.
    ASSERT_TRUE(WriteWholeFile(root + L"report.txt", "an earlier, longer report"));
    EXPECT_TRUE(WriteWholeFile(root + L"report.txt", "PASS"));
    EXPECT_TRUE(pilot::ReadWholeFile(root + L"report.txt", &read));
    EXPECT_EQ("PASS", read);

    EXPECT_FALSE(WriteWholeFile(root + L"folder.txt", "PASS")) << "a folder of the name";
    // The refusal is not enough by itself; the file inside must still have its text. The variable
    // read is used again, so ReadWholeFile must replace what it holds and not append to it.
    EXPECT_TRUE(pilot::ReadWholeFile(root + L"folder.txt\\inside.txt", &read));
    EXPECT_EQ("inside", read);

    if (UnderWine()) {
        // Wine shows a Unix link at the name as the file it points at.
        ASSERT_TRUE(WriteWholeFile(root + L"victim.txt", "keep me"));
        // The link points at a file here, although the helper's name speaks of a folder.
        ASSERT_TRUE(LinkFolder(root + L"linked.txt", root + L"victim.txt"));
        EXPECT_FALSE(WriteWholeFile(root + L"linked.txt", "PASS")) << "a link at the name";
        EXPECT_TRUE(pilot::ReadWholeFile(root + L"victim.txt", &read));
        EXPECT_EQ("keep me", read);
        // Taken away first, because DeleteTree leaves links alone and the last line expects the
        // whole root to go.
        EXPECT_TRUE(UnlinkFolder(root + L"linked.txt"));
    }
    EXPECT_TRUE(DeleteTree(root));
}

// --gtest_list_tests names parameterised tests with a comment after them.
TEST(PilotTestList, GivesEveryTestByTheNameAFilterTakes) {
    // A line without indentation names the group and ends in a dot; the indented lines below it
    // name its tests. Joined they give the full name: "RunLock." and "ItIsHeld" become
    // RunLock.ItIsHeld. The text from # on, the spaces before it and the CR LF must go, because a
    // filter would not match with them, while the slashes belong to the names and stay.
    const std::string listing = "RunLock.\r\n"
                                "  ItIsHeld\r\n"
                                "Signed/PatchRun.  # TypeParam = x\r\n"
                                "  Installed/x64Signed  # GetParam() = x64Signed\r\n"
                                "  Installed/x86Signed  # GetParam() = x86Signed\r\n";
    EXPECT_EQ((std::vector<std::string>{"RunLock.ItIsHeld", "Signed/PatchRun.Installed/x64Signed",
                                        "Signed/PatchRun.Installed/x86Signed"}),
              ParseTestList(listing));
}

TEST(PilotTestXml, ReadsFailuresSkipsAndWhatATestCheckedOnlyInPart) {
    // Four test cases in the shapes the reader must handle: two failures in one test, a skip, a
    // pass with a property, and a pass whose element closes itself and so has no end tag to look
    // for.
    const std::string xml =
        "<testsuites><testsuite name=\"S\">\n"
        "<testcase name=\"Fails/x64\" classname=\"S\" status=\"run\" result=\"completed\" "
        "time=\"1.5\">\n"
        "<failure message=\"a.cpp:3&#x0A;Expected: 1 &lt; 2\" type=\"\"><![CDATA[x]]></failure>\n"
        "<failure message=\"second &quot;one&quot;\" type=\"\"><![CDATA[y]]></failure>\n"
        "</testcase>\n"
        "<testcase name=\"Skips\" classname=\"S\" status=\"run\" result=\"skipped\" time=\"0\">\n"
        "<skipped message=\"C:\\src\\b.cpp:53&#x0A;no relay trace here\"><![CDATA[z]]></skipped>\n"
        "</testcase>\n"
        "<testcase name=\"InPart\" classname=\"S\" status=\"run\" result=\"completed\" "
        "time=\"0\">\n"
        "<properties><property name=\"checked_in_part\" value=\"mounts &apos;not&apos; "
        "counted\"/></properties>\n"
        "</testcase>\n"
        "<testcase name=\"Passes\" classname=\"S\" status=\"run\" result=\"completed\" time=\"0\" "
        "/>\n"
        "</testsuite></testsuites>\n";
    const std::vector<Outcome> outcomes = ParseTestXml(xml);
    ASSERT_EQ(4u, outcomes.size());
    EXPECT_EQ(Outcome::Failed, outcomes[0].kind);
    // The messages of both failures are joined by a line break and their entities decoded: &#x0A;
    // becomes the break after a.cpp:3, &lt; the less-than sign and &quot; the quotes. The CDATA
    // texts x and y are not taken.
    EXPECT_EQ("a.cpp:3\nExpected: 1 < 2\nsecond \"one\"", outcomes[0].message);
    EXPECT_EQ(Outcome::Skipped, outcomes[1].kind);
    // A skip loses its first line, the source position b.cpp:53, and keeps the reason. The failure
    // above keeps its position.
    EXPECT_EQ("no relay trace here", outcomes[1].message);
    // A test that checked only in part still counts as passed; what it left out is kept beside the
    // result, not in the message.
    EXPECT_EQ(Outcome::Passed, outcomes[2].kind);
    EXPECT_EQ("mounts 'not' counted", outcomes[2].checkedInPart);
    EXPECT_EQ(Outcome::Passed, outcomes[3].kind);
    EXPECT_EQ("Passes", outcomes[3].name);

    // Written back, read again: the same outcomes.
    const std::vector<Outcome> again = ParseTestXml(ResultsXml(outcomes));
    // ResultsXml must escape again what ParseTestXml decoded, such as the line breaks, the
    // less-than sign and the quotes. The skip message is down to a single line by now and must
    // come back whole, not be dropped as a source position.
    ASSERT_EQ(4u, again.size());
    for (size_t i = 0; i < again.size(); ++i) {
        EXPECT_EQ(outcomes[i].kind, again[i].kind);
        EXPECT_EQ(outcomes[i].message, again[i].message);
        EXPECT_EQ(outcomes[i].checkedInPart, again[i].checkedInPart);
    }
}

// The runner on a program whose tests end in each way it must tell apart,
// each in a process of its own as in the kit.
struct EndCase {
    const char* name;
    Outcome::Kind kind;
    const char* messageHas; // "" for none
    const char* checkedInPart;
};

TEST(PilotRunner, TellsEachWayATestProcessEnds) {
    const std::wstring program = TestProgramFolder() + L"pilot_outcomes.exe";
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + L"pilot-runner-" + RandomHex(4);
    std::wstring problem;
    // The last argument is the time-out in milliseconds. Hangs sleeps for ever, so it uses up the
    // full 3000 and is reported as ended after 3 s; the other tests have to finish within that
    // time. The test does not create the folder itself and deletes it at the end.
    const std::vector<Outcome> outcomes = RunTestProgram(program, folder, "", &problem, 3000);
    // Stays empty although several tests fail: those failures belong in the outcomes, not in
    // problem.
    EXPECT_EQ(L"", problem);
    // In the order in which pilot_outcomes.cpp defines its tests, since the two lists are compared
    // by index; a test added there needs its row in the same place here. In the last row the test
    // itself passes and its process then exits with 7, and the exit code must outweigh the written
    // pass.
    const EndCase cases[] = {
        {"Passes", Outcome::Passed, "", ""},
        {"Fails", Outcome::Failed, "fails on purpose", ""},
        {"Skips", Outcome::Skipped, "skipped on purpose", ""},
        {"ChecksInPart", Outcome::Passed, "", "left out on purpose"},
        {"Hangs", Outcome::Failed, "ended after 3 s without a result", ""},
        {"Crashes", Outcome::Failed, "no result of its own", ""},
        {"PassesThenExitsWithAnError", Outcome::Failed, "exit code 0x00000007", ""},
    };
    // An assertion, because the loop runs over outcomes and would read past the end of cases if
    // there were more of them.
    ASSERT_EQ(std::size(cases), outcomes.size());
    for (size_t i = 0; i < outcomes.size(); ++i) {
        const EndCase& expected = cases[i];
        const Outcome& outcome = outcomes[i];
        SCOPED_TRACE(expected.name);
        EXPECT_EQ("Outcomes", outcome.group);
        EXPECT_EQ(expected.name, outcome.name);
        EXPECT_EQ(expected.kind, outcome.kind) << outcome.message;
        // An empty text is found in any string, so a search could not show that there is no
        // message. These rows compare with the empty string instead.
        if (*expected.messageHas == '\0') {
            EXPECT_EQ("", outcome.message);
        } else {
            EXPECT_NE(std::string::npos, outcome.message.find(expected.messageHas))
                << outcome.message;
        }
        EXPECT_EQ(expected.checkedInPart, outcome.checkedInPart);
    }
    // A crash is told by its exit code too.
    EXPECT_NE(std::string::npos, outcomes[5].message.find("exit code 0xC0000005"))
        << outcomes[5].message;
    EXPECT_TRUE(DeleteTree(folder));
}

} // namespace

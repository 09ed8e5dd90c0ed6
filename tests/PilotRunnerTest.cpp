// The pilot runner's decisions that Wine cannot show end to end: whether it
// admits itself (Wine is never a Windows Sandbox), and how it reads what
// GoogleTest writes about tests that failed more than once or were skipped.
#include <gtest/gtest.h>

#include "tests/pilot/PilotResults.h"
#include "tests/pilot/PilotSandbox.h"
#include "tests/pilot/PilotText.h"
#include "tests/support/ToolRun.h"

using namespace pilot;

namespace {

SandboxSignals Signals(bool user, bool service, bool device) {
    SandboxSignals signals;
    signals.userName = user ? L"WDAGUtilityAccount" : L"alice";
    signals.sandboxUser = user;
    signals.containerService = service;
    signals.vmsmbDevice = device;
    return signals;
}

struct AdmissionCase {
    const char* name;
    SandboxSignals signals;
    TokenState token;
    bool throwawayMachine;
    bool elevated;
    bool admitted;
    const wchar_t* reasonHas;
};

class PilotAdmission : public testing::TestWithParam<AdmissionCase> {};

TEST_P(PilotAdmission, AdmitsOnlyASandboxWithTheTokenOrAMachineVouchedFor) {
    const AdmissionCase& c = GetParam();
    const Admission admission = Admit(c.signals, c.token, c.throwawayMachine, c.elevated);
    EXPECT_EQ(c.admitted, admission.admitted) << Utf8(admission.reason);
    EXPECT_NE(std::wstring::npos, admission.reason.find(c.reasonHas)) << Utf8(admission.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PilotAdmission,
    testing::Values(
        AdmissionCase{"EverySignalAndTheToken", Signals(true, true, true), TokenState::Valid, false,
                      true, true, L"Windows Sandbox: user WDAGUtilityAccount"},
        AdmissionCase{"TwoSignalsAndTheToken", Signals(true, false, true), TokenState::Valid, false,
                      true, true, L"vmsmb device: yes"},
        AdmissionCase{"OneSignalIsNotEnough", Signals(true, false, false), TokenState::Valid, false,
                      true, false, L"does not look like Windows Sandbox"},
        AdmissionCase{"NoTokenIsNotEnough", Signals(true, true, true), TokenState::Missing, false,
                      true, false, L"no launcher token"},
        AdmissionCase{"AForeignTokenIsNotEnough", Signals(true, true, true), TokenState::Malformed,
                      false, true, false, L"not one StartPilot.cmd wrote"},
        AdmissionCase{"ASandboxNeedsElevation", Signals(true, true, true), TokenState::Valid, false,
                      false, false, L"not elevated"},
        AdmissionCase{"AMachineVouchedForNeedsNoSignal", Signals(false, false, false),
                      TokenState::Missing, true, true, true, L"/ThrowawayMachine"},
        AdmissionCase{"AMachineVouchedForNeedsElevation", Signals(false, false, false),
                      TokenState::Missing, true, false, false, L"not elevated"}),
    [](const testing::TestParamInfo<AdmissionCase>& info) { return info.param.name; });

// One token admits one run: it is read from the results folder and used up.
TEST(PilotToken, IsReadOnceAndOnlyWhenStartPilotCouldHaveWrittenIt) {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + L"pilot-token-" + RandomHex(4);
    ASSERT_TRUE(MakeFolders(folder));
    const std::wstring file = folder + L"\\" + kTokenFileName;
    EXPECT_EQ(TokenState::Missing, ReadToken(folder));
    const std::wstring token = RandomHex(32);
    ASSERT_EQ(64u, token.size());
    ASSERT_TRUE(WriteWholeFile(file, Utf8(token + L"\r\n")));
    EXPECT_EQ(TokenState::Valid, ReadToken(folder));
    EXPECT_TRUE(ConsumeToken(folder));
    EXPECT_EQ(TokenState::Missing, ReadToken(folder));
    ASSERT_TRUE(WriteWholeFile(file, Utf8(token.substr(1) + L"\r\n")));
    EXPECT_EQ(TokenState::Malformed, ReadToken(folder));
    ASSERT_TRUE(WriteWholeFile(file, Utf8(L"z" + token.substr(1))));
    EXPECT_EQ(TokenState::Malformed, ReadToken(folder));
    EXPECT_TRUE(DeleteTree(folder));
}

// --gtest_list_tests names parameterised tests with a comment after them.
TEST(PilotTestList, GivesEveryTestByTheNameAFilterTakes) {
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
    EXPECT_EQ("a.cpp:3\nExpected: 1 < 2\nsecond \"one\"", outcomes[0].message);
    EXPECT_EQ(Outcome::Skipped, outcomes[1].kind);
    EXPECT_EQ("no relay trace here", outcomes[1].message);
    EXPECT_EQ(Outcome::Passed, outcomes[2].kind);
    EXPECT_EQ("mounts 'not' counted", outcomes[2].checkedInPart);
    EXPECT_EQ(Outcome::Passed, outcomes[3].kind);
    EXPECT_EQ("Passes", outcomes[3].name);

    // Written back, read again: the same outcomes.
    const std::vector<Outcome> again = ParseTestXml(ResultsXml(outcomes));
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
    const std::vector<Outcome> outcomes = RunTestProgram(program, folder, "", &problem, 3000);
    EXPECT_EQ(L"", problem);
    const EndCase cases[] = {
        {"Passes", Outcome::Passed, "", ""},
        {"Fails", Outcome::Failed, "fails on purpose", ""},
        {"Skips", Outcome::Skipped, "skipped on purpose", ""},
        {"ChecksInPart", Outcome::Passed, "", "left out on purpose"},
        {"Hangs", Outcome::Failed, "ended after 3 s without a result", ""},
        {"Crashes", Outcome::Failed, "no result of its own", ""},
        {"PassesThenExitsWithAnError", Outcome::Failed, "exit code 0x00000007", ""},
    };
    ASSERT_EQ(std::size(cases), outcomes.size());
    for (size_t i = 0; i < outcomes.size(); ++i) {
        const EndCase& expected = cases[i];
        const Outcome& outcome = outcomes[i];
        SCOPED_TRACE(expected.name);
        EXPECT_EQ("Outcomes", outcome.group);
        EXPECT_EQ(expected.name, outcome.name);
        EXPECT_EQ(expected.kind, outcome.kind) << outcome.message;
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

// The Suite against a kiv tool with one fault (kiv_faulty, KIV_FAULT): the one
// case that the fault hits fails with its own message, the other six pass, the
// Suite ends with status 101, and nothing is left in the temporary directory.
// Faults that the cases must tolerate leave all seven passing. With
// SUITE_CONTRACT=1 the same holds of the contract cases and their faults.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/e2e/report.h"
#include "tests/e2e/suite_run.h"
#include "tests/support/test_tool.h"

namespace {

// One row of the table below, and so one instance of the parameterised test: the run sets
// KIV_FAULT to `name`, adds SUITE_CONTRACT=1 when `contract` is set, and then expects the report
// that `failing_case` and `message` describe.
struct Fault {
  const char* name;               // the KIV_FAULT value
  // When this is empty, the test expects exit status 0 and a report with every case passing,
  // whatever `message` holds.
  std::string_view failing_case;  // empty when the fault must be tolerated
  std::string message;            // the failure message of that case
  // Defaults to false, so rows that give only three values run just the seven base cases.
  bool contract = false;          // the run has the contract cases too (SUITE_CONTRACT=1)
};

// Names of the seven base cases, used as `failing_case`. They are compared against the Suite's
// report, so each must be spelled exactly as the Suite names its case. `clears_idle` is also
// handed to the Suite as its one argument in the backtrace test.
constexpr std::string_view chain = "full_hook_chain_deliver_check_idle";
constexpr std::string_view clears_idle = "hook_check_clears_idle_ready";
constexpr std::string_view drains = "hook_check_drains_pending_message";
constexpr std::string_view empty = "hook_check_no_messages_returns_empty";
constexpr std::string_view leaves_inbox = "hook_idle_leaves_messages_for_poll";
constexpr std::string_view sets_idle = "hook_idle_sets_idle_ready";
constexpr std::string_view cache = "session_cache_populated_on_lookup";

// Names of the contract cases. Only rows with `contract` set can name them, because only those
// runs include these cases.
constexpr std::string_view concurrent = "concurrent_delivers_are_all_shown_once";
constexpr std::string_view after_drain = "hook_check_after_a_drain_prints_nothing";
constexpr std::string_view second_lookup = "hook_check_finds_the_agent_again_through_its_cache";
constexpr std::string_view shown_once = "hook_check_shows_a_message_once";
constexpr std::string_view exact_body = "hook_check_shows_each_body_exactly";
constexpr std::string_view two_senders = "hook_check_shows_messages_of_two_senders";
constexpr std::string_view own_session = "hook_check_shows_only_its_own_sessions_messages";
constexpr std::string_view idle_twice = "hook_idle_twice_sets_idle_ready_quietly";
constexpr std::string_view unknown_session = "hooks_are_quiet_for_a_session_no_agent_holds";
constexpr std::string_view no_kivery = "hooks_are_quiet_in_a_home_without_kivery";
constexpr std::string_view host_payload = "hooks_take_a_payload_as_a_host_sends_it";

// What the Suite sees of a tool that died: no exit code (-1) on POSIX, the
// crash's status on Windows.
#ifdef _WIN32
constexpr std::int32_t killed_exit_code = test_tool::abnormal_exit_code;
#else
// With -1, the idle-killed row's expected message reads "left: -1" on POSIX, built through
// std::to_string.
constexpr std::int32_t killed_exit_code = -1;
#endif

// Each row becomes one test. Rows with `contract` set get a "contract_" prefix in their test name,
// so "none" can appear once in each group without the two names clashing. A row with no failing
// case lists a fault the cases must tolerate. Every other row must name the single case that fails
// and quote its whole failure message as the normalised report shows it.
const Fault faults[] = {
    {"none", {}, {}},
    {"check-prints-unicode-blank", {}, {}},
    {"check-prints-on-stderr", {}, {}},

    {"check-exits-1", empty,
     "assertion `left == right` failed: hook-check should always exit 0\n  left: 1\n right: 0"},
    {"check-prints-empty-object", empty,
     "hook-check with no messages should produce empty stdout, got: {}"},
    {"check-prints-padded-object", empty,
     "hook-check with no messages should produce empty stdout, got: \u00A0{}\u3000\n"},

    {"check-treats-ttl-0-as-expired", drains,
     "hook-check should output hookSpecificOutput JSON, got: "},
    {"check-loses-body", drains,
     "hook-check should include message body in output, got: "
     R"({"hookSpecificOutput":{"additionalContext":"<kiv_messages></kiv_messages>"}})"},
    {"check-shouts-element", drains,
     "hook-check should wrap messages in kiv_messages XML, got: "
     R"({"hookSpecificOutput":{"additionalContext":)"
     R"("<KIV_MESSAGES>Hello from integration test</KIV_MESSAGES>"}})"},
    {"check-keeps-has-messages", drains,
     ".has-messages sentinel should be cleared after hook-check drain"},
    {"check-deletes-row", drains,
     "assertion `left == right` failed: spool message should be marked delivered after "
     "hook-check\n  left: 0\n right: 1"},

    {"check-busy-exits-1", clears_idle, "assertion `left == right` failed\n  left: 1\n right: 0"},
    {"check-keeps-idle-ready", clears_idle,
     ".idle-ready should be cleared by hook-check (agent is busy)"},

    {"idle-exits-2", sets_idle,
     "assertion `left == right` failed: hook-idle should always exit 0\n  left: 2\n right: 0"},
    {"idle-killed", sets_idle,
     "assertion `left == right` failed: hook-idle should always exit 0\n  left: " +
         std::to_string(killed_exit_code) + "\n right: 0"},
    {"idle-skips-idle-ready", sets_idle, ".idle-ready should be set by hook-idle"},

    {"idle-prints-line-feed", leaves_inbox,
     "hook-idle should produce no stdout (Stop has no hookSpecificOutput), got: \n"},
    {"idle-moves-inbox-file", leaves_inbox,
     "assertion `left == right` failed: inbox message should remain for poll to deliver\n"
     "  left: 0\n right: 1"},
    {"idle-adds-inbox-file", leaves_inbox,
     "assertion `left == right` failed: inbox message should remain for poll to deliver\n"
     "  left: 2\n right: 1"},
    {"idle-drain-skips-idle-ready", leaves_inbox,
     ".idle-ready should be set after hook-idle completes"},

    {"check-skips-session-cache", cache,
     "session cache should be populated after hook-check lookup"},
    {"cache-lacks-session", cache,
     "session cache should contain the session_id, got: cache-agent\n"},
    {"cache-lacks-agent", cache,
     "session cache should map session_id to kiv_id, got: "
     R"({"test-session-cache-006":"Cache-Agent"})"},
    {"cache-invalid-utf8", cache,
     "unexpected error: <home>/.ruz/kivery/.session-cache is not valid UTF-8 at byte offset 23"},

    {"deliver-fails", chain,
     "assertion `left == right` failed: deliver should exit 0, stderr: kiv: cannot deliver to "
     "chain-agent: \uFFFD spool is busy\n\n  left: 3\n right: 0"},
    {"deliver-skips-has-messages", chain, ".has-messages should be set after deliver"},
    {"chain-check-prints-on-stderr", chain,
     "hook-check should output the delivered message, got: "},
    {"chain-check-keeps-has-messages", chain,
     "assertion failed: !perch.join(\".has-messages\").exists()"},
    {"chain-check-creates-idle-ready", chain,
     "assertion failed: !perch.join(\".idle-ready\").exists()"},
    {"chain-idle-reprints", chain, "hook-idle should NOT re-output already drained messages"},

    // The contract cases: what they must let pass, then one fault each that
    // only that case catches.
    {"none", {}, {}, true},
    {"check-answers-pretty-printed", {}, {}, true},
    {"check-answers-with-character-references", {}, {}, true},
    {"deliver-drops-final-line-feed", {}, {}, true},
    {"check-prints-sqlite-noise", after_drain,
     R"(with nothing pending hook-check should print at most white space, and a spool holding )"
     R"(only delivered rows has nothing pending, got 2 bytes: "0\n")",
     true},
    {"check-never-commits", shown_once,
     R"(a message is shown once: the second hook-check, with nothing delivered since the )"
     R"(first, should print at most white space, got 233 bytes: )"
     R"("{"hookSpecificOutput":{"hookEventName":"UserPromptSubmit","additionalContext":"<kiv_messages>\\n<message )"
     R"(from=\\"friend\\">Spooled before the deliver</message>\\n<message )"
     R"(from=\\"once-sender\\">Delivered once</message>\\n</kiv_messages>"}}\n")",
     true},
    {"deliver-keeps-last-message-only", two_senders,
     R"(the messages of two senders should both be shown: hook-check should show each pending )"
     R"(message as it was sent, and the body, 21 bytes: "From the first sender", is in no )"
     R"(text of its answer, 180 bytes: )"
     R"("{"hookSpecificOutput":{"hookEventName":"UserPromptSubmit","additionalContext":"<kiv_messages>\\n<message )"
     R"(from=\\"second-sender\\">From the second sender</message>\\n</kiv_messages>"}}\n")",
     true},
    {"deliver-drops-backslashes", exact_body,
     R"(a body should come back exactly as it was sent: hook-check should show each pending )"
     R"(message as it was sent, and the body, 50 bytes: "Paths: C:\\tmp\\new and )"
     R"(\\\\server\\share\\ and a last \\", is in no text of its answer, 709 bytes: )"
     R"("{"hookSpecificOutput":{"hookEventName":"UserPromptSubmit","additionalContext":"<kiv_messages>\\n<message )"
     R"(from=\\"body-sender\\">Paths: C:tmpnew and servershare and a last )"
     R"(</message>\\n<message from=\\"body-sender\\">Quotes: &quot;double&quot; and )"
     R"(&apos;single&apos;</message>\\n<message from=\\"body-sender\\">Markup: )"
     R"(&lt;b&gt;bold&lt;/b&gt; &amp; &lt;i&gt;a &lt; b &gt; c&lt;/i&gt; &amp;amp; )"
     R"(&amp;lt;</message>\\n<message from=\\"body-sender\\">  Leading blanks,\\ta )"
     R"(tab,\\n\\tseveral lines\\nand a last line with trailing blanks  </message>\\n<message )"
     R"(from=\\"body-sender\\">UTF-8: Grüße, Ελληνικά, 日本語, 🎉</message>\\n<message )"
     R"(from=\\"body-sender\\">Sent with a final line )"
     R"(feed\\n</message>\\n</kiv_messages>"}}\n")",
     true},
    {"check-shows-other-agents-messages", own_session,
     R"(hook-check shows an agent only its own messages: for another agent's session, with )"
     R"(nothing pending for it, it should print at most white space, got 144 bytes: )"
     R"("{"hookSpecificOutput":{"additionalContext":"<kiv_messages>\\n<message )"
     R"(from=\\"cross-sender\\">For the addressee only</message>\\n</kiv_messages>"}}\n")",
     true},
    {"check-exits-1-for-unknown-session", unknown_session,
     R"(assertion `left == right` failed: a hook should always exit 0: hook-check for a )"
     R"(session no agent holds)"
     "\n"
     R"(  left: 1)"
     "\n"
     R"( right: 0)",
     true},
    {"check-prints-null-without-kivery", no_kivery,
     R"(hook-check in a home without .ruz/kivery has no agent: it should print at most white )"
     R"(space, got 5 bytes: "null\n")",
     true},
    {"check-fails-on-cache-hit", second_lookup,
     R"(assertion `left == right` failed: a hook should always exit 0: hook-check once the )"
     R"(session cache is written)"
     "\n"
     R"(  left: 5)"
     "\n"
     R"( right: 0)",
     true},
    {"idle-fails-when-idle-ready-exists", idle_twice,
     R"(assertion `left == right` failed: a hook should always exit 0: hook-idle when )"
     R"(.idle-ready is already there)"
     "\n"
     R"(  left: 1)"
     "\n"
     R"( right: 0)",
     true},
    {"check-needs-compact-payload", host_payload,
     R"(hook-check should read a payload as a host writes it: with messages pending )"
     R"(hook-check should print an answer that shows them, got 0 bytes: "")",
     true},
    {"deliver-without-lock", concurrent,
     R"(eight delivers started together should all reach the agent: with messages pending )"
     R"(hook-check should print an answer that shows them, got 0 bytes: "")",
     true},
};

// Lets GoogleTest show a row by its fault name in failure output, instead of dumping the struct's
// bytes.
void PrintTo(const Fault& fault, std::ostream* out) {
  *out << fault.name;
}

// Has no state of its own. It exists only so TEST_P can draw each Fault from the instantiation
// below.
class FaultyTool : public testing::TestWithParam<Fault> {};

// Needs no sandbox of its own: run_suite starts the Suite and collects its report, standard error,
// exit status and whatever is left in the temporary directory. The test then checks all four.
TEST_P(FaultyTool, OnlyTheCaseTheFaultHitsFails) {
  const Fault& fault = GetParam();
  // Every run names its fault, including "none", so the faulty tool always runs in a known mode.
  std::vector<std::pair<std::string, std::string>> env{{"KIV_FAULT", fault.name}};
  // SUITE_CONTRACT is added only for contract rows. Base rows leave it out, so their expected
  // report lists just the seven base cases.
  if (fault.contract) {
    env.emplace_back("SUITE_CONTRACT", "1");
  }
  auto run = e2e::run_suite(HOOK_CHAIN_FAULTY_SUITE, {}, env);

  // The normalised report is compared whole, so one wrong pass or fail anywhere breaks the test.
  // Paths under the temporary directory appear as <home>, as the cache-invalid-utf8 message shows.
  // Passing true expects lines in completion order, as with several workers.
  EXPECT_EQ(e2e::normalise(run.report, run.temp_dir, true),
            e2e::expected_report(fault.failing_case, fault.message, fault.contract));
  // A tolerated fault must leave the Suite passing (0). Any fault that hits a case must end it
  // with 101, the status every failing run in these tests shows.
  EXPECT_EQ(run.exit_code, fault.failing_case.empty() ? 0 : 101);
  // Also checked when a case fails: the Suite must clean up failed sandboxes too.
  EXPECT_EQ(run.leftovers, std::vector<std::string>{}) << "left behind in " << run.temp_dir;
}

// Builds each test's name from its row. '-' is not allowed in a GoogleTest name, so
// "check-exits-1" becomes "check_exits_1", and the contract row "none" becomes "contract_none".
// Two rows with the same name would make the instantiation fail.
INSTANTIATE_TEST_SUITE_P(Faults, FaultyTool, testing::ValuesIn(faults), [](const auto& info) {
  // The prefix is what keeps the repeated "none" row apart from its base twin.
  std::string name = std::string(info.param.contract ? "contract_" : "") + info.param.name;
  for (char& c : name) {
    if (c == '-') {
      c = '_';
    }
  }
  return name;
});

#if defined(__linux__)
// The frame of the failed check's body has a name, not a bare offset: GCC would
// move the failing path into a `.cold` clone, a local symbol that no trace can
// name (scenarios/CMakeLists.txt).
TEST(FaultyToolBacktrace, NamesTheCaseBody) {
  // Runs only the one case the fault hits, with SUITE_BACKTRACE on, so the report holds a single
  // backtrace to search.
  auto run = e2e::run_suite(HOOK_CHAIN_FAULTY_SUITE, {std::string(clears_idle)},
                            {{"KIV_FAULT", "check-keeps-idle-ready"}, {"SUITE_BACKTRACE", "1"}});
  // An ASSERT, so the searches below are never made on the report of a run that did not fail.
  ASSERT_EQ(run.exit_code, 101) << run.report << run.errors;
  EXPECT_NE(run.report.find("stack backtrace:\n"), std::string::npos) << run.report;
  // "+0x" means the frame is printed as symbol plus offset. A frame with only a bare address would
  // not match.
  EXPECT_NE(run.report.find("(scenarios::hook_check_clears_idle_ready()+0x"), std::string::npos)
      << run.report;
}
#endif

}  // namespace

// The contract cases. Each tries one rule of the contract that the seven cases
// leave untried, and nothing the contract leaves to the tool: the layout of its
// answer beyond the texts, where deliver keeps a message, the cache's format,
// what it writes on standard error, how long it takes. An answer is read as
// the JSON it must be, and a body is looked for in its texts (count_shown in
// text.h says how a body may be shown). A failure message says the rule, what
// was expected and what the tool did, with the text it printed escaped.
#include "scenarios/contract.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/hook_runner.h"
#include "driver/kiv_command.h"
#include "driver/tool_run.h"
#include "fixture/agent.h"
#include "fixture/files.h"
#include "fixture/sandbox_home.h"
#include "fixture/spool.h"
#include "runner/check.h"
#include "scenarios/text.h"

namespace scenarios {
namespace {

namespace fs = std::filesystem;
using driver::HookRun;
using driver::run_hook_check;
using driver::run_hook_idle;
using fixture::Delivery;
using fixture::make_sandbox_home;
using fixture::path_exists;
using fixture::register_agent;
using runner::check;
using runner::check_eq;
using Where = std::source_location;

// Builds the command line "deliver <recipient> <sender>" for the sandbox home. The body is not
// part of it: each caller passes the body next to the command, either to run_tool or in a
// ToolStart.
driver::Command deliver_command(const fs::path& home, std::string_view recipient,
                                std::string_view sender) {
  auto command = driver::kiv_command(home);
  // The explicit std::string conversions are needed because a string_view does not convert to
  // std::string on its own.
  command.arg("deliver").arg(std::string(recipient)).arg(std::string(sender));
  return command;
}

// What every deliver to a registered agent must do: exit 0 and leave
// .has-messages in the recipient's perch.
void check_delivered(const HookRun& run, const fs::path& perch, Where where) {
  // The stderr text goes through seen_text, so a failure shows its byte count and an escaped form
  // of it, cut after 1024 bytes.
  check_eq(run.exit_code, 0,
           "deliver to a registered agent should exit 0; its stderr: " + seen_text(run.stderr_text),
           where);
  // Checking for the sentinel only proves that deliver ran. Where the message itself was kept is
  // left to the tool, so these cases look for it only through a later hook-check.
  check(path_exists(perch / ".has-messages"),
        "deliver should create .has-messages in the recipient's perch; there is none in " +
            fixture::path_text(perch),
        where);
}

// Runs one deliver and holds it to check_delivered. `where` defaults to the caller's location, so
// a failure points at the line in the case that delivered, not at this helper.
void deliver(const fs::path& home, const fs::path& perch, std::string_view recipient,
             std::string_view sender, std::string_view body, Where where = Where::current()) {
  check_delivered(
      driver::run_tool(deliver_command(home, recipient, sender), body, {"deliver failed"}, where),
      perch, where);
}

// `situation` completes "a hook should always exit 0: ..."
void check_exit_0(const HookRun& run, std::string_view situation, Where where = Where::current()) {
  // The exit code is checked before anything is read from standard output, so a crash is reported
  // as a wrong exit code rather than as odd output.
  check_eq(run.exit_code, 0, "a hook should always exit 0: " + std::string(situation), where);
}

// `rule` is what the hook should have done, in words; the text it printed follows.
void check_blank(const HookRun& run, std::string_view rule, Where where = Where::current()) {
  // is_blank accepts any text made only of Unicode White_Space characters, including an empty
  // text. Invalid UTF-8 is never blank, so stray bytes fail this check.
  check(is_blank(run.stdout_text), std::string(rule) + ", got " + seen_text(run.stdout_text),
        where);
}

// Stricter than check_blank: even a single line feed fails. It is used for hook-idle, which should
// print nothing at all.
void check_silent(const HookRun& run, std::string_view rule, Where where = Where::current()) {
  check(run.stdout_text.empty(), std::string(rule) + ", got " + seen_text(run.stdout_text), where);
}

// The answer's texts, or the case fails: hook-check's answer is JSON. `rule`
// begins each message.
std::vector<std::string> answer_texts(const HookRun& run, std::string_view rule, Where where) {
  // Blank output is rejected first, so an answer that is missing is reported as missing rather
  // than as "not JSON".
  check(!is_blank(run.stdout_text),
        std::string(rule) + ": with messages pending hook-check should print an answer that " +
            "shows them, got " + seen_text(run.stdout_text),
        where);
  // json_texts gives no value when the output does not parse as JSON or nests deeper than 256
  // levels. Otherwise it collects every string value at any depth, in arrays and as object member
  // values; object keys are not among them.
  auto texts = json_texts(run.stdout_text);
  check(
      texts.has_value(),
      std::string(rule) + ": hook-check's answer should be JSON, got " + seen_text(run.stdout_text),
      where);
  // Safe to dereference: the check above throws runner::Failure when there is no value, so control
  // never reaches here without one.
  return std::move(*texts);
}

// Each body shows in the answer, and no text of the answer shows it twice.
void check_shown_once(const HookRun& run, const std::vector<std::string_view>& bodies,
                      std::string_view rule, Where where = Where::current()) {
  const std::vector<std::string> texts = answer_texts(run, rule, where);
  for (const std::string_view body : bodies) {
    // `most` is the highest count of this body within any single text, not the total over all
    // texts. A body shown once in two different texts gives 1 and passes; a body shown twice
    // inside one text gives 2 and fails at the second check.
    std::size_t most = 0;
    for (const std::string& text : texts)
      most = std::max(most, count_shown(text, body));
    // Zero means no text shows the body in any of the forms count_shown accepts: raw, as an XML
    // entity or as a character reference.
    check(most != 0,
          std::string(rule) + ": hook-check should show each pending message as it was sent, " +
              "and the body, " + seen_text(body) + ", is in no text of its answer, " +
              seen_text(run.stdout_text),
          where);
    // Reached only when most is at least 1, so this check fails only when one text repeats the
    // body.
    check(most == 1,
          std::string(rule) + ": hook-check should show each pending message once, and the " +
              "body, " + seen_text(body) + ", is " + std::to_string(most) +
              " times in one text of its answer, " + seen_text(run.stdout_text),
          where);
  }
}

// A file (a sentinel, the session cache) there or not, as `rule` says.
void check_there(const fs::path& directory, std::string_view name, bool present,
                 std::string_view rule, Where where = Where::current()) {
  // `present` picks both the expectation and the wording. When a file should be there but is not,
  // the message says "is missing"; when it should be gone but is not, it says "is there".
  check(path_exists(directory / name) == present,
        std::string(rule) + "; " + fixture::path_text(directory / name) +
            (present ? " is missing" : " is there"),
        where);
}

}  // namespace

// Eight delivers run at once. Each sender is distinct and each body is unique, so a message that
// was lost or doubled shows up as a body with count 0 or 2.
void concurrent_delivers_are_all_shown_once() {
  constexpr std::string_view agent_id = "concurrent-agent";
  constexpr std::string_view session_id = "test-session-concurrent-018";
  constexpr std::string_view bodies[] = {
      "Concurrent message 1 of 8", "Concurrent message 2 of 8", "Concurrent message 3 of 8",
      "Concurrent message 4 of 8", "Concurrent message 5 of 8", "Concurrent message 6 of 8",
      "Concurrent message 7 of 8", "Concurrent message 8 of 8",
  };
  auto home = make_sandbox_home();
  auto perch = register_agent(home.path(), agent_id, session_id);

  // Agents on one machine deliver at the same time: the one place where a
  // case runs several tools at once.
  std::vector<driver::ToolStart> starts;
  // Senders are numbered i + 1, giving "sender-1" to "sender-8", so they match the "n of 8" in the
  // bodies.
  for (std::size_t i = 0; i < std::size(bodies); ++i) {
    starts.push_back({deliver_command(home.path(), agent_id, "sender-" + std::to_string(i + 1)),
                      std::string(bodies[i])});
  }
  // Every run, whatever order it finished in, must pass the same check: exit 0 and .has-messages
  // in the one shared perch.
  for (const HookRun& run : driver::run_tools_together(starts, {"deliver failed"}))
    check_delivered(run, perch, Where::current());

  // The single hook-check runs only after every deliver has ended, so it must see all eight
  // messages.
  auto run = run_hook_check(home.path(), session_id);
  check_exit_0(run, "hook-check after eight concurrent delivers");
  check_shown_once(run, std::vector<std::string_view>(std::begin(bodies), std::end(bodies)),
                   "eight delivers started together should all reach the agent");
}

void hook_check_after_a_drain_prints_nothing() {
  constexpr std::string_view agent_id = "drained-agent";
  constexpr std::string_view session_id = "test-session-drained-008";
  constexpr int delivered_rows = 3;
  auto home = make_sandbox_home();
  auto perch = register_agent(home.path(), agent_id, session_id);
  {
    auto spool = fixture::create_spool(perch);
    for (int i = 1; i <= delivered_rows; ++i) {
      // The rows are written as already delivered, so the spool is not empty but nothing in it is
      // pending.
      fixture::queue_spool_message(spool, "friend", "Shown before " + std::to_string(i), 0, 0,
                                   Delivery::delivered);
    }
  }

  auto run = run_hook_check(home.path(), session_id);
  check_exit_0(run, "hook-check on a spool holding only delivered rows");
  check_blank(run,
              "with nothing pending hook-check should print at most white space, and a spool "
              "holding only delivered rows has nothing pending");
  // The spool is opened again only after hook-check has ended, so the counts read here reflect
  // what the tool left.
  auto spool = fixture::open_spool(perch);
  // The row counts must match what was written before the run: 3 delivered rows and 0 pending.
  check_eq(fixture::count_spool_messages(spool, Delivery::delivered), delivered_rows,
           "hook-check should change no row when nothing is pending: delivered rows");
  check_eq(fixture::count_spool_messages(spool, Delivery::pending), 0,
           "hook-check should change no row when nothing is pending: pending rows");
}

// The first hook-check runs with nothing pending and must write the session cache. Only then is a
// message delivered, so the second lookup is the one that can go through the cache.
void hook_check_finds_the_agent_again_through_its_cache() {
  constexpr std::string_view agent_id = "lookup-agent";
  constexpr std::string_view session_id = "test-session-lookup-015";
  constexpr std::string_view body = "Found again after the session cache was written";
  auto home = make_sandbox_home();
  auto perch = register_agent(home.path(), agent_id, session_id);

  auto first = run_hook_check(home.path(), session_id);
  check_exit_0(first, "the first hook-check of a session");
  // The cache is looked for at <home>/.ruz/kivery/.session-cache. Only its presence is checked
  // here, not its format.
  check_there(home.path() / ".ruz" / "kivery", ".session-cache", true,
              "hook-check should write .session-cache when it looks the session up");
  deliver(home.path(), perch, agent_id, "lookup-sender", body);

  auto second = run_hook_check(home.path(), session_id);
  check_exit_0(second, "hook-check once the session cache is written");
  check_shown_once(
      second, {body},
      "a hook-check after the first wrote the session cache should still find the agent");
}

// Two pending messages reach the agent by two routes: one row written straight into the spool, and
// one through deliver.
void hook_check_shows_a_message_once() {
  constexpr std::string_view agent_id = "once-agent";
  constexpr std::string_view session_id = "test-session-once-009";
  constexpr std::string_view spooled = "Spooled before the deliver";
  constexpr std::string_view delivered = "Delivered once";
  auto home = make_sandbox_home();
  auto perch = register_agent(home.path(), agent_id, session_id);
  {
    auto spool = fixture::create_spool(perch);
    fixture::queue_spool_message(spool, "friend", spooled, 0, 0);
  }
  deliver(home.path(), perch, agent_id, "once-sender", delivered);

  auto first = run_hook_check(home.path(), session_id);
  check_exit_0(first, "hook-check with two messages pending");
  check_shown_once(first, {spooled, delivered},
                   "a spooled and a delivered message are shown by the next hook-check");

  // Nothing has been delivered since the first hook-check, so this run must find nothing left to
  // show.
  auto second = run_hook_check(home.path(), session_id);
  check_exit_0(second, "a second hook-check");
  check_blank(second,
              "a message is shown once: the second hook-check, with nothing delivered since the "
              "first, should print at most white space");
  // The delivered count is read rather than assumed to be 2, because the spool may not be where
  // deliver kept its message. Reading it here lets hook-idle be held to leaving the count exactly
  // as it was.
  std::int64_t delivered_rows = 0;
  {
    auto spool = fixture::open_spool(perch);
    delivered_rows = fixture::count_spool_messages(spool, Delivery::delivered);
  }

  auto idled = run_hook_idle(home.path(), session_id);
  check_exit_0(idled, "hook-idle after the messages were shown");
  check_silent(idled, "hook-idle should print nothing at all");
  // Opened again after hook-idle, so the counts compare the state before and after it.
  auto spool = fixture::open_spool(perch);
  check_eq(fixture::count_spool_messages(spool, Delivery::delivered), delivered_rows,
           "hook-idle should leave the spool's rows as they are: delivered rows");
  check_eq(fixture::count_spool_messages(spool, Delivery::pending), 0,
           "hook-idle should leave the spool's rows as they are: pending rows");
}

// Each body is delivered on its own and must come back unchanged. count_shown drops one final line
// feed from a body before searching, so the last body passes whether or not the tool keeps its
// trailing newline. "&", "<", ">" and quotes may be shown as themselves or escaped.
void hook_check_shows_each_body_exactly() {
  constexpr std::string_view agent_id = "body-agent";
  constexpr std::string_view session_id = "test-session-body-011";
  // What a shell's `read` without -r, a trim or a careless escape spoils.
  constexpr std::string_view bodies[] = {
      R"(Paths: C:\tmp\new and \\server\share\ and a last \)",
      R"(Quotes: "double" and 'single')",
      "Markup: <b>bold</b> & <i>a < b > c</i> &amp; &lt;",
      "  Leading blanks,\ta tab,\n\tseveral lines\nand a last line with trailing blanks  ",
      "UTF-8: Grüße, Ελληνικά, 日本語, 🎉",
      "Sent with a final line feed\n",
  };
  auto home = make_sandbox_home();
  auto perch = register_agent(home.path(), agent_id, session_id);
  for (const std::string_view body : bodies)
    deliver(home.path(), perch, agent_id, "body-sender", body);

  // One hook-check must show all six bodies, each exactly once.
  auto run = run_hook_check(home.path(), session_id);
  check_exit_0(run, "hook-check with six messages pending");
  check_shown_once(run, std::vector<std::string_view>(std::begin(bodies), std::end(bodies)),
                   "a body should come back exactly as it was sent");
}

void hook_check_shows_messages_of_two_senders() {
  constexpr std::string_view agent_id = "senders-agent";
  constexpr std::string_view session_id = "test-session-senders-010";
  constexpr std::string_view first_body = "From the first sender";
  constexpr std::string_view second_body = "From the second sender";
  auto home = make_sandbox_home();
  auto perch = register_agent(home.path(), agent_id, session_id);
  // Both messages go to the same agent from two different senders, and both must be in the one
  // answer.
  deliver(home.path(), perch, agent_id, "first-sender", first_body);
  deliver(home.path(), perch, agent_id, "second-sender", second_body);

  auto run = run_hook_check(home.path(), session_id);
  check_exit_0(run, "hook-check with messages from two senders pending");
  check_shown_once(run, {first_body, second_body},
                   "the messages of two senders should both be shown");
}

void hook_check_shows_only_its_own_sessions_messages() {
  constexpr std::string_view addressee_id = "addressee-agent";
  constexpr std::string_view addressee_session = "test-session-addressee-012";
  constexpr std::string_view bystander_id = "bystander-agent";
  constexpr std::string_view bystander_session = "test-session-bystander-012";
  constexpr std::string_view body = "For the addressee only";
  auto home = make_sandbox_home();
  // The bystander is registered as well, so its hook-check finds a real agent that has nothing
  // pending, rather than an unknown session.
  auto addressee = register_agent(home.path(), addressee_id, addressee_session);
  register_agent(home.path(), bystander_id, bystander_session);
  deliver(home.path(), addressee, addressee_id, "cross-sender", body);

  // The bystander checks first, while the addressee's message is still pending, so a hook-check
  // that showed or drained other agents' messages would be caught here.
  auto bystanders = run_hook_check(home.path(), bystander_session);
  check_exit_0(bystanders, "hook-check for another agent's session");
  check_blank(bystanders,
              "hook-check shows an agent only its own messages: for another agent's session, with "
              "nothing pending for it, it should print at most white space");
  check_there(addressee, ".has-messages", true,
              "a message stays pending until its own agent checks: another agent's hook-check "
              "should leave the addressee's .has-messages");

  // Run last, it proves the message was still there to show after the bystander's hook-check.
  auto addressees = run_hook_check(home.path(), addressee_session);
  check_exit_0(addressees, "hook-check for the addressee's session");
  check_shown_once(addressees, {body}, "a message is shown to the agent it was delivered to");
}

// A second hook-idle, with .idle-ready already present, must neither fail, nor print, nor remove
// the sentinel.
void hook_idle_twice_sets_idle_ready_quietly() {
  constexpr std::string_view agent_id = "idle-twice-agent";
  constexpr std::string_view session_id = "test-session-idle-twice-016";
  auto home = make_sandbox_home();
  auto perch = register_agent(home.path(), agent_id, session_id);

  auto first = run_hook_idle(home.path(), session_id);
  check_exit_0(first, "the first hook-idle");
  check_silent(first, "hook-idle should print nothing at all");
  check_there(perch, ".idle-ready", true, "hook-idle should create .idle-ready");

  auto second = run_hook_idle(home.path(), session_id);
  check_exit_0(second, "hook-idle when .idle-ready is already there");
  check_silent(second,
               "hook-idle should print nothing at all, also when the agent is idle already");
  check_there(perch, ".idle-ready", true, "a second hook-idle should leave the agent idle-ready");
}

// A message is pending for the holder's session, while the hooks are run with a session id that no
// agent registered.
void hooks_are_quiet_for_a_session_no_agent_holds() {
  constexpr std::string_view agent_id = "holder-agent";
  constexpr std::string_view holder_session = "test-session-holder-013";
  constexpr std::string_view session_id = "test-session-unknown-013";
  auto home = make_sandbox_home();
  auto perch = register_agent(home.path(), agent_id, holder_session);
  deliver(home.path(), perch, agent_id, "unknown-sender", "Only for the holder");

  auto checked = run_hook_check(home.path(), session_id);
  check_exit_0(checked, "hook-check for a session no agent holds");
  check_blank(checked,
              "hook-check for a session no agent holds has no one to show messages to: it should "
              "print at most white space");
  auto idled = run_hook_idle(home.path(), session_id);
  check_exit_0(idled, "hook-idle for a session no agent holds");
  check_blank(idled, "hook-idle for a session no agent holds should print at most white space");
  // The holder's sentinel must outlive both hooks, so a hook for an unknown session must not drain
  // other agents.
  check_there(perch, ".has-messages", true,
              "a hook for another session should leave the holder's .has-messages");
}

// No agent is registered, so the sandbox home has no .ruz/kivery at all.
void hooks_are_quiet_in_a_home_without_kivery() {
  constexpr std::string_view session_id = "test-session-no-kivery-014";
  auto home = make_sandbox_home();

  auto checked = run_hook_check(home.path(), session_id);
  check_exit_0(checked, "hook-check in a home without .ruz/kivery");
  check_blank(checked,
              "hook-check in a home without .ruz/kivery has no agent: it should print at most "
              "white space");
  auto idled = run_hook_idle(home.path(), session_id);
  check_exit_0(idled, "hook-idle in a home without .ruz/kivery");
  check_blank(idled,
              "hook-idle in a home without .ruz/kivery has no agent: it should print at most "
              "white space");
}

void hooks_take_a_payload_as_a_host_sends_it() {
  constexpr std::string_view agent_id = "host-agent";
  constexpr std::string_view session_id = "test-session-host-017";
  constexpr std::string_view body = "Read from a payload as a host writes it";
  // More members than the Suite's own payloads, session_id not first, white
  // space between the tokens, text beyond ASCII, a final line feed.
  constexpr std::string_view check_payload =
      "{\n"
      "  \"hook_event_name\": \"UserPromptSubmit\",\n"
      "  \"transcript_path\": \"/home/agent/.claude/projects/ü/transcript.jsonl\",\n"
      "  \"cwd\": \"/home/agent/Projekt «Grüße» ✓\",\n"
      "  \"session_id\": \"test-session-host-017\",\n"
      "  \"prompt\": \"Bitte prüfen — \\\"schnell\\\" \\u00e9\"\n"
      "}\n";
  // The Stop payload puts spaces before colons and commas, ends its lines with CRLF, and lists
  // session_id late, after stop_hook_active and the other members.
  constexpr std::string_view idle_payload =
      "{ \"stop_hook_active\" : false , \"hook_event_name\" : \"Stop\" ,\r\n"
      "  \"transcript_path\" : \"/home/agent/.claude/projects/ü/transcript.jsonl\" ,\r\n"
      "  \"session_id\" : \"test-session-host-017\" , \"cwd\" : \"/home/agent/日本\" }\r\n";
  auto home = make_sandbox_home();
  auto perch = register_agent(home.path(), agent_id, session_id);
  deliver(home.path(), perch, agent_id, "host-sender", body);

  // run_hook is given the payload text as written above, instead of the payload run_hook_check
  // sends. The session id inside the payload is the one that was registered.
  auto checked = driver::run_hook(driver::kiv_executable(), "hook-check", check_payload,
                                  home.path(), session_id);
  check_exit_0(checked, "hook-check given a payload as a host writes it");
  check_shown_once(checked, {body}, "hook-check should read a payload as a host writes it");

  // hook-idle is held to the same rules as before: no output at all, and .idle-ready created, now
  // with a payload written by a host.
  auto idled = driver::run_hook(driver::kiv_executable(), "hook-idle", idle_payload, home.path(),
                                session_id);
  check_exit_0(idled, "hook-idle given a payload as a host writes it");
  check_silent(idled, "hook-idle should print nothing at all");
  check_there(perch, ".idle-ready", true,
              "hook-idle given a payload as a host writes it should create .idle-ready");
}

}  // namespace scenarios

// The seven hook-chain cases. Each body is one straight list of steps: build the
// sandbox, run the tool, check what it left. The first failed check ends the
// case; the sandbox home, declared first, is removed last on the way out.
#include "scenarios/hook_chain.h"

#include <string>
#include <string_view>

#include "driver/hook_runner.h"
#include "driver/kiv_command.h"
#include "driver/tool_run.h"
#include "fixture/agent.h"
#include "fixture/files.h"
#include "fixture/inbox.h"
#include "fixture/sandbox_home.h"
#include "fixture/spool.h"
#include "runner/check.h"
#include "scenarios/sentinel_checks.h"
#include "scenarios/text.h"

namespace scenarios {
namespace {

using driver::run_hook_check;
using driver::run_hook_idle;
using fixture::Delivery;
using fixture::make_sandbox_home;
using fixture::path_exists;
using fixture::register_agent;
using runner::check;
using runner::check_eq;

}  // namespace

// Goes through the whole path once: deliver sets .has-messages, hook-check shows the message and
// clears both sentinels, and hook-idle must not repeat the message and must set .idle-ready.
void full_hook_chain_deliver_check_idle() {
  constexpr std::string_view agent_id = "chain-agent";
  constexpr std::string_view session_id = "test-session-chain-007";
  auto home = make_sandbox_home();
  auto perch = register_agent(home.path(), agent_id, session_id);

  auto deliver = driver::kiv_command(home.path());
  deliver.arg("deliver").arg(std::string(agent_id)).arg("test-sender");
  // The body is given with a final line feed. The check below looks only for the text without it.
  auto delivered = driver::run_tool(deliver, "Chain test message\n", {"deliver failed"});
  check_eq(delivered.exit_code, 0, "deliver should exit 0, stderr: " + delivered.stderr_text);
  // The message given here does not include stderr, unlike the exit-code check above it.
  check(path_exists(perch / ".has-messages"), ".has-messages should be set after deliver");

  auto checked = run_hook_check(home.path(), session_id);
  check_eq(checked.exit_code, 0);
  check(contains(checked.stdout_text, "Chain test message"),
        "hook-check should output the delivered message, got: ", checked.stdout_text);
  // Both sentinels must be gone after hook-check. .idle-ready is checked too, because an agent
  // that has just been handed messages is busy.
  check_sentinel_absent(perch, ".has-messages");
  check_sentinel_absent(perch, ".idle-ready");

  auto idled = run_hook_idle(home.path(), session_id);
  check_eq(idled.exit_code, 0);
  // Only the absence of the drained message is checked; other output from hook-idle would pass
  // here.
  check(!contains(idled.stdout_text, "Chain test message"),
        "hook-idle should NOT re-output already drained messages");
  check(path_exists(perch / ".idle-ready"), ".idle-ready should be set after hook-idle");
}

void hook_check_clears_idle_ready() {
  constexpr std::string_view agent_id = "idle-agent";
  constexpr std::string_view session_id = "test-session-idle-003";
  auto home = make_sandbox_home();
  auto perch = register_agent(home.path(), agent_id, session_id);
  // The sentinel is created empty by hand, and checked to be there, so that the case proves
  // hook-check removed it.
  fixture::write_file(perch / ".idle-ready", "");
  check_sentinel_present(perch, ".idle-ready");

  auto run = run_hook_check(home.path(), session_id);
  check_eq(run.exit_code, 0);
  check(!path_exists(perch / ".idle-ready"),
        ".idle-ready should be cleared by hook-check (agent is busy)");
}

// The message is put straight into the spool and .has-messages is written by hand, with no
// deliver, so hook-check is tried on its own.
void hook_check_drains_pending_message() {
  constexpr std::string_view agent_id = "msg-agent";
  constexpr std::string_view session_id = "test-session-msg-002";
  auto home = make_sandbox_home();
  auto perch = register_agent(home.path(), agent_id, session_id);
  {
    auto spool = fixture::create_spool(perch);
    fixture::queue_spool_message(spool, "friend", "Hello from integration test", 0, 0);
  }  // closed: the tool must find the spool free
  fixture::write_file(perch / ".has-messages", "");

  auto run = run_hook_check(home.path(), session_id);
  check_eq(run.exit_code, 0, "hook-check should always exit 0");
  // These checks look for fixed markers in the raw output: the hookSpecificOutput key and the
  // kiv_messages wrapper. The answer is not parsed as JSON here.
  check(contains(run.stdout_text, "hookSpecificOutput"),
        "hook-check should output hookSpecificOutput JSON, got: ", run.stdout_text);
  check(contains(run.stdout_text, "Hello from integration test"),
        "hook-check should include message body in output, got: ", run.stdout_text);
  check(contains(run.stdout_text, "kiv_messages"),
        "hook-check should wrap messages in kiv_messages XML, got: ", run.stdout_text);
  check(!path_exists(perch / ".has-messages"),
        ".has-messages sentinel should be cleared after hook-check drain");

  // Opened only after hook-check has ended: the message must now be delivered, 1 row, with no
  // pending row left.
  auto spool = fixture::open_spool(perch);
  check_eq(fixture::count_spool_messages(spool, Delivery::delivered), 1,
           "spool message should be marked delivered after hook-check");
  check_eq(fixture::count_spool_messages(spool, Delivery::pending), 0,
           "no pending messages should remain after hook-check");
}

void hook_check_no_messages_returns_empty() {
  constexpr std::string_view agent_id = "empty-agent";
  constexpr std::string_view session_id = "test-session-empty-001";
  auto home = make_sandbox_home();
  register_agent(home.path(), agent_id, session_id);

  // A registered agent with nothing spooled or delivered.
  auto run = run_hook_check(home.path(), session_id);
  check_eq(run.exit_code, 0, "hook-check should always exit 0");
  // Despite the wording of the message, is_blank lets white space through, so a lone line feed
  // passes.
  check(is_blank(run.stdout_text),
        "hook-check with no messages should produce empty stdout, got: ", run.stdout_text);
}

void hook_idle_leaves_messages_for_poll() {
  constexpr std::string_view agent_id = "idle-drain-agent";
  constexpr std::string_view session_id = "test-session-idle-drain-005";
  auto home = make_sandbox_home();
  auto perch = register_agent(home.path(), agent_id, session_id);
  // The message is written into the inbox, not the spool, so hook-idle can be shown to leave it
  // for poll.
  fixture::write_inbox_message(perch, "late-sender", "Late message for idle drain");

  auto run = run_hook_idle(home.path(), session_id);
  check_eq(run.exit_code, 0);
  check(run.stdout_text.empty(),
        "hook-idle should produce no stdout (Stop has no hookSpecificOutput), got: ",
        run.stdout_text);
  // Exactly one inbox message must remain after hook-idle.
  check_eq(fixture::count_inbox_messages(perch), 1,
           "inbox message should remain for poll to deliver");
  check(path_exists(perch / ".idle-ready"), ".idle-ready should be set after hook-idle completes");
}

void hook_idle_sets_idle_ready() {
  constexpr std::string_view agent_id = "idle-set-agent";
  constexpr std::string_view session_id = "test-session-idle-004";
  auto home = make_sandbox_home();
  auto perch = register_agent(home.path(), agent_id, session_id);
  // The precondition is that .idle-ready is absent after register_agent, so the later presence
  // check proves that hook-idle created it.
  check_sentinel_absent(perch, ".idle-ready");

  auto run = run_hook_idle(home.path(), session_id);
  check_eq(run.exit_code, 0, "hook-idle should always exit 0");
  check(path_exists(perch / ".idle-ready"), ".idle-ready should be set by hook-idle");
}

void session_cache_populated_on_lookup() {
  constexpr std::string_view agent_id = "cache-agent";
  constexpr std::string_view session_id = "test-session-cache-006";
  auto home = make_sandbox_home();
  register_agent(home.path(), agent_id, session_id);
  // The cache is at <home>/.ruz/kivery/.session-cache, the same path the contract cases check.
  auto session_cache = home.path() / ".ruz" / "kivery" / ".session-cache";
  // It must be absent before the run, so its presence afterwards is caused by hook-check's lookup.
  check(!path_exists(session_cache), "session cache should not pre-exist");

  auto run = run_hook_check(home.path(), session_id);
  check_eq(run.exit_code, 0);
  check(path_exists(session_cache), "session cache should be populated after hook-check lookup");
  // The cache is read as UTF-8 text and only searched for both ids. Its layout is not checked.
  auto text = fixture::read_utf8_file(session_cache);
  check(contains(text, session_id), "session cache should contain the session_id, got: ", text);
  check(contains(text, agent_id), "session cache should map session_id to kiv_id, got: ", text);
}

}  // namespace scenarios

/*
 * Runs the hook runners end to end against stub tools. It checks the JSON payloads they build, the
 * environment kiv_command gives the sandbox, how run_hook reports exit codes, undecodable output
 * and a program that cannot start, and whether many concurrent runs leave descriptors or children
 * behind. Most tests compare a run's stdout with echo_report's rendering of the arguments,
 * environment and input, so they check what the child received rather than what was asked for.
 */
#include "driver/hook_runner.h"

#include <gtest/gtest.h>

#include <functional>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "driver/kiv_command.h"
#include "runner/failure.h"
#include "tests/driver/test_support.h"
#include "tests/support/failure_of.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_tool.h"

namespace driver {
namespace {

using driver_test::echo_report;
using driver_test::EchoRun;
using driver_test::has_child_process;
using test_support::failure_of;
using test_support::ScratchDir;

// rfind from position 0 can only match at the start, so this is a prefix test that never scans the
// rest of the text.
bool starts_with(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

TEST(HookPayload, IsCompactJsonInInsertionOrder) {
  EXPECT_EQ(hook_check_payload("test-session-empty-001"),
            R"({"session_id":"test-session-empty-001"})");
  EXPECT_EQ(hook_idle_payload("test-session-idle-004"),
            R"({"session_id":"test-session-idle-004","hook_event_name":"Stop"})");
  // A quote inside the session id is escaped, so the payload stays one JSON string.
  EXPECT_EQ(hook_check_payload("a\"b"), R"({"session_id":"a\"b"})");
}

TEST(KivCommand, SetsTheSandboxHomeAndNothingElse) {
  // The space in the path checks that the home reaches the child as one value. HOME and
  // USERPROFILE both get it, and the .ruz directory beneath it is derived from it.
  const std::filesystem::path home = "/tmp/sandbox home";
  Command command = kiv_command(home);
  EXPECT_EQ(command.program(), kiv_executable());
  EXPECT_TRUE(command.args().empty());

  const ProcessOutput output = spawn(command).wait_with_output();
  EXPECT_EQ(output.stdout_bytes, echo_report({.home = home.string(),
                                              .userprofile = home.string(),
                                              .ruz_home = (home / ".ruz").string()}));
}

TEST(HookRunner, BothRunnersFeedThePayloadWithTheSessionEnvironment) {
  const ScratchDir home;
  const std::string home_text = path_text(home.path());
  // Both runners share one signature, so one loop checks that each feeds its own payload. The stub
  // also writes its input to stderr, which the second expectation relies on.
  const struct {
    const char* subcommand;
    HookRun (*run)(const std::filesystem::path&, std::string_view, std::source_location);
    const char* session_id;
    std::string payload;
  } runners[] = {
      {"hook-check", run_hook_check, "test-session-msg-002",
       R"({"session_id":"test-session-msg-002"})"},
      {"hook-idle", run_hook_idle, "test-session-idle-004",
       R"({"session_id":"test-session-idle-004","hook_event_name":"Stop"})"},
  };
  for (const auto& runner : runners) {
    SCOPED_TRACE(runner.subcommand);
    const HookRun run = runner.run(home.path(), runner.session_id, std::source_location::current());
    EXPECT_EQ(run.stdout_text, echo_report({.args = {runner.subcommand},
                                            .home = home_text,
                                            .userprofile = home_text,
                                            .ruz_home = path_text(home.path() / ".ruz"),
                                            .session_id = runner.session_id,
                                            .input = runner.payload}));
    EXPECT_EQ(run.stderr_text, runner.payload);
    EXPECT_EQ(run.exit_code, 0);
  }
}

// -1 stands for no exit code, which only POSIX has: a killed Windows child
// reports the code it was ended with.
TEST(HookRunner, ExitCodeIsReportedAndMinusOneWhenKilled) {
  const ScratchDir home;
  EXPECT_EQ(run_hook(STUB_TOOL, "exit-2", "{}", home.path(), "s").exit_code, 2);
#ifdef _WIN32
  // On Windows the killed stub exits with the code it was ended with, so that code is expected
  // instead of -1.
  const std::int32_t killed = test_tool::abnormal_exit_code;
#else
  const std::int32_t killed = -1;
#endif
  EXPECT_EQ(run_hook(STUB_TOOL, "killed", "{}", home.path(), "s").exit_code, killed);
}

TEST(HookRunner, InvalidUtf8InOutputBecomesReplacementCharacters) {
  const ScratchDir home;
  const HookRun run = run_hook(STUB_TOOL, "invalid-utf8", "{}", home.path(), "s");
  // The expected texts fix how many U+FFFD characters each stream yields, including for bytes at
  // the very end of stderr.
  EXPECT_EQ(run.stdout_text, "ok \uFFFD\uFFFD end\n");
  EXPECT_EQ(run.stderr_text, "cut \uFFFD");
}

TEST(HookRunner, MissingToolFailsTheSpawnStepAtTheCaller) {
  const ScratchDir home;
  const std::string tool = path_text(home.path() / "nonexistent" / "kiv");
  for (const std::string subcommand : {"hook-check", "hook-idle"}) {
    // This is captured apart from the call so that the failure's reported place can be compared
    // with it: run_hook must report the caller's line, not its own.
    const auto call_site = std::source_location::current();
    try {
      run_hook(tool, subcommand, "{}", home.path(), "s", call_site);
      ADD_FAILURE() << "expected a failure";
    } catch (const runner::Failure& failure) {
      EXPECT_TRUE(starts_with(failure.message(), "failed to spawn " + subcommand + ": "))
          << failure.message();
      EXPECT_NE(failure.message().find(tool), std::string::npos) << failure.message();
      EXPECT_EQ(failure.where().line(), call_site.line());
    }
  }
}

TEST(HookRunner, ManyRunsOnParallelThreadsLeaveNoDescriptorOrChild) {
  constexpr int threads = 8;
  constexpr int runs_per_thread = 25;
  // This is counted before any thread starts, so any descriptor that a run leaks shows as a
  // difference at the end.
  const std::size_t fds_before = driver_test::open_fd_count();

  // There is one slot per thread, each written only by its own worker, so the counters need no
  // lock.
  std::vector<int> mismatches(threads, 0);
  {
    // The jthreads join when this scope closes, so every run has ended before the counts below are
    // taken.
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([t, &mismatches] {
        for (int run = 0; run < runs_per_thread; ++run) {
          const std::filesystem::path home = std::filesystem::path("/sandbox") / std::to_string(t);
          const std::string session =
              "test-session-" + std::to_string(t) + "-" + std::to_string(run);
          const HookRun result = run_hook_check(home, session);
          const std::string payload = R"({"session_id":")" + session + "\"}";
          const std::string expected = echo_report({.args = {"hook-check"},
                                                    .home = path_text(home),
                                                    .userprofile = path_text(home),
                                                    .ruz_home = path_text(home / ".ruz"),
                                                    .session_id = session,
                                                    .input = payload});
          // Mismatches are counted rather than asserted inside the workers. Comparing the whole
          // vector at the end shows which thread went wrong.
          if (result.stdout_text != expected || result.exit_code != 0)
            ++mismatches[t];
        }
      });
    }
  }

  EXPECT_EQ(mismatches, std::vector<int>(threads, 0));
  EXPECT_EQ(driver_test::open_fd_count(), fds_before);
  EXPECT_FALSE(has_child_process());
}

}  // namespace
}  // namespace driver

#include "driver/tool_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "driver/run_record.h"
#include "runner/failure.h"
#include "runner/platform.h"
#include "runner/stop.h"
#include "tests/driver/test_support.h"
#include "tests/support/failure_of.h"
#include "tests/support/fresh_stop.h"
#include "tests/support/scratch_dir.h"

namespace driver {
namespace {

// The hook runners are tested in hook_runner_test.cpp; here the one thing they
// do not show: a caller's own messages, as `deliver` gives them.
TEST(ToolRun, FailsWithTheCallersSpawnMessage) {
  const std::string message = test_support::failure_of(
      [] { run_tool(Command("/nonexistent/kiv"), "body\n", {"deliver failed"}); });
  EXPECT_EQ(message.rfind("deliver failed: ", 0), 0u) << message;
  EXPECT_NE(message.find("/nonexistent/kiv"), std::string::npos) << message;
}

using driver_test::has_child_process;
using test_support::failure_of;

// The stub tool in `mode`, with `home` as its HOME.
Command stub_tool(const test_support::ScratchDir& home, const char* mode) {
  return Command(STUB_TOOL).env("HOME", path_text(home.path())).arg(mode);
}

#ifndef _WIN32
// A tool that stops reading and hangs makes the write fail: it is killed, not
// waited for, and reaped before the case fails, as the sandbox goes next.
// (Wine fails a write to a pipe whose reader closed its end only once the
// reader has exited, so there the write never fails while the tool hangs.)
TEST(ToolRun, FailedWriteKillsAndReapsTheToolBeforeFailing) {
  test_support::ScratchDir home;
  const std::string more_than_a_pipe_holds(1024 * 1024, 'x');
  const std::string message = failure_of([&] {
    run_tool(stub_tool(home, "no-read-hang"), more_than_a_pipe_holds, {"deliver failed"});
  });

  EXPECT_EQ(message.rfind("unexpected error: cannot write", 0), 0u) << message;
  EXPECT_FALSE(has_child_process());
  EXPECT_FALSE(std::filesystem::exists(home.path() / "outlived"));
}
#endif

// A tool that exits without reading its input is judged by how it ended,
// whether it exited before the Suite wrote (the payload fits in the pipe) or
// during the write (it does not): a hook that needs no payload, a script
// whose interpreter env cannot find, which exits 127.
TEST(ToolRun, AToolThatExitsWithoutReadingItsInputIsJudgedByHowItEnded) {
  test_support::ScratchDir home;
  for (const std::string& input : {std::string("{}"), std::string(1024 * 1024, 'x')}) {
    const HookRun run = run_tool(stub_tool(home, "no-read"), input, {"deliver failed"});
    EXPECT_EQ(run.exit_code, 3) << input.size() << " bytes of input";
  }
}

// Waits until `file` exists; false if it never shows within a minute.
bool wait_until_exists(const std::filesystem::path& file) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!std::filesystem::exists(file)) {
    if (std::chrono::steady_clock::now() > give_up)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A stop of the run, asked for on another thread, kills the tool together with
// the copy it started, which holds its output ("tree"), and is not kept waiting
// by a copy that escaped the tool's group and still holds it ("escaped-tree",
// which the run's end ends). The run fails as interrupted, never judging the
// killed tool.
TEST(ToolRun, AStopKillsTheToolWithWhatItStartedAndFailsAsInterrupted) {
  for (const char* mode : {"tree", "escaped-tree"}) {
    SCOPED_TRACE(mode);
    test_support::ScratchDir home;
    const test_support::FreshStop stop;
    bool copy_started = false;
    std::jthread stopper([&] {
      copy_started = wait_until_exists(home.path() / "held");
      runner::request_stop("TEST");
    });
    const std::string message =
        failure_of([&] { run_tool(stub_tool(home, mode), "", {"deliver failed"}); });
    stopper.join();

    EXPECT_TRUE(copy_started);
    EXPECT_EQ(message, "interrupted by TEST");
    runner::platform::end_child_processes();
    EXPECT_FALSE(has_child_process());
    EXPECT_FALSE(std::filesystem::exists(home.path() / "outlived"));
  }
}

// After a stop no tool starts: a missing program would fail to start otherwise.
TEST(ToolRun, AfterAStopTheRunFailsAsInterruptedWithoutStartingTheTool) {
  const test_support::FreshStop stop;
  runner::request_stop("TEST");
  const std::string message =
      failure_of([] { run_tool(Command("/nonexistent/kiv"), "", {"deliver failed"}); });
  EXPECT_EQ(message, "interrupted by TEST");
}

// A stop that lands while runs start, write, wait and reap on several threads
// ends each of them either as it would have ended or as interrupted, and leaves
// no child behind.
TEST(ToolRun, AStopAmidRunsOnManyThreadsLeavesNoChild) {
  const test_support::FreshStop stop;
  std::atomic<int> other_failures{0};
  {
    std::vector<std::jthread> workers;
    for (int t = 0; t < 4; ++t) {
      workers.emplace_back([&] {
        for (;;) {
          try {
            run_tool(Command(ECHO_TOOL), "input", {"deliver failed"});
          } catch (const runner::Failure& failure) {
            other_failures += failure.message() != "interrupted by TEST";
            return;
          }
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    runner::request_stop("TEST");
  }
  EXPECT_EQ(other_failures, 0);
  EXPECT_FALSE(has_child_process());
}

// Runs started together end as each would alone, in the order given, and
// are recorded in that order; one that cannot start fails the case once the
// others have ended.
TEST(ToolRunsTogether, ReturnEachRunAndRecordThemInOrder) {
  test_support::ScratchDir home;
  const std::vector<ToolStart> starts{{stub_tool(home, "exit-3"), "one"},
                                      {stub_tool(home, "exit-0"), "two"},
                                      {stub_tool(home, "exit-7"), "three"}};
  RunLog log;
  const std::vector<HookRun> runs = run_tools_together(starts, {"deliver failed"});

  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].exit_code, 3);
  EXPECT_EQ(runs[1].exit_code, 0);
  EXPECT_EQ(runs[2].exit_code, 7);
  ASSERT_EQ(log.runs().size(), 3u);
  EXPECT_EQ(log.runs()[0].input, "one");
  EXPECT_EQ(log.runs()[2].input, "three");
  EXPECT_EQ(log.runs()[2].output->exit_code, 7);

  const std::vector<ToolStart> one_missing{{stub_tool(home, "exit-0"), ""},
                                           {Command("/nonexistent/kiv"), ""}};
  const std::string message =
      failure_of([&] { run_tools_together(one_missing, {"deliver failed"}); });
  EXPECT_EQ(message.rfind("deliver failed: ", 0), 0u) << message;
  EXPECT_EQ(log.runs().size(), 5u);
  EXPECT_FALSE(has_child_process());
}

}  // namespace
}  // namespace driver

#include "driver/process.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "runner/platform.h"
#include "tests/driver/test_support.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_tool.h"

namespace driver {
namespace {

using driver_test::echo_report;
using driver_test::EchoRun;
using driver_test::has_child_process;

TEST(Process, ChildGetsArgumentsInputAndEnvironmentExactly) {
  const char* own_home = std::getenv("HOME");
  const std::string input("line one\nline two\0with a nul\n", 29);
  Command command(ECHO_TOOL);
  command.arg("first").arg("two words").arg("").arg("w\xc3\xb6rd \"quoted\" \\\\");
  command.env("HOME", "/first/home").env("USERPROFILE", "/users/x").env("HOME", "/second home");

  Child child = spawn(command);
  child.write_stdin(input);
  const ProcessOutput output = child.wait_with_output();

  EchoRun expected{.args = {"first", "two words", "", "w\xc3\xb6rd \"quoted\" \\\\"},
                   .home = "/second home",
                   .userprofile = "/users/x",
                   .input = input};
  EXPECT_EQ(output.stdout_bytes, echo_report(expected));
  EXPECT_EQ(output.stderr_bytes, input);
  EXPECT_EQ(output.exit_code, 0);
  EXPECT_STREQ(std::getenv("HOME"), own_home) << "the override must not reach this process";
}

// A killed child has no exit code on POSIX; on Windows it has the one it was
// ended with.
TEST(Process, ExitStatusIsTheCodeOrEmptyWhenKilled) {
#ifdef _WIN32
  const std::optional<std::int32_t> killed = test_tool::abnormal_exit_code;
#else
  const std::optional<std::int32_t> killed;
#endif
  const struct {
    const char* mode;
    std::optional<std::int32_t> code;
  } cases[] = {{"exit-0", 0}, {"exit-1", 1}, {"exit-2", 2}, {"killed", killed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Child child = spawn(Command(STUB_TOOL).arg(c.mode));
    EXPECT_EQ(child.wait_with_output().exit_code, c.code);
  }
}

TEST(Process, TenMegabytesOnEachStreamArriveWhole) {
  constexpr std::size_t size = 10 * 1024 * 1024;
  Child child = spawn(Command(STUB_TOOL).arg("flood"));
  const ProcessOutput output = child.wait_with_output();

  ASSERT_EQ(output.stdout_bytes.size(), size);
  ASSERT_EQ(output.stderr_bytes.size(), size);
  EXPECT_EQ(std::count(output.stdout_bytes.begin(), output.stdout_bytes.end(), 'o'), size);
  EXPECT_EQ(std::count(output.stderr_bytes.begin(), output.stderr_bytes.end(), 'e'), size);
  EXPECT_EQ(output.exit_code, 0);
}

// Once the child has exited, what it left holding its output is ended and the
// wait is over: a copy in its group ("helper"; on Windows, in its job), or one
// that escaped the group and still holds the output after the grace
// ("escaped-helper", POSIX; on Windows the job holds it too). Either was left
// running, which the output says. The escaped copy came back to this process,
// a child subreaper, as an orphan: the run's end ends it.
TEST(Process, WhatTheChildLeftHoldingItsOutputIsEndedNotWaitedFor) {
  for (const char* mode : {"helper", "escaped-helper"}) {
    SCOPED_TRACE(mode);
    const test_support::ScratchDir home;
    Child child = spawn(Command(STUB_TOOL).env("HOME", path_text(home.path())).arg(mode));
    const ProcessOutput output = child.wait_with_output();
    EXPECT_EQ(output.exit_code, 0);
#ifndef _WIN32
    EXPECT_TRUE(output.ended_leftovers);  // Wine's job lists are not to be relied on
#endif
    runner::platform::end_child_processes();
    EXPECT_FALSE(has_child_process());
    EXPECT_FALSE(std::filesystem::exists(home.path() / "outlived"));
  }
}

// A child that leaves nothing behind reports no leftovers.
TEST(Process, AChildThatLeavesNothingReportsNoLeftovers) {
  Child child = spawn(Command(STUB_TOOL).arg("exit-0"));
  EXPECT_FALSE(child.wait_with_output().ended_leftovers);
}

// kill() from another thread ends the wait even while a process outside the
// child's group still holds its output.
TEST(Process, KillEndsTheWaitWhileAnEscapedCopyHoldsTheOutput) {
  const test_support::ScratchDir home;
  Child child = spawn(Command(STUB_TOOL).env("HOME", path_text(home.path())).arg("escaped-tree"));
  std::jthread killer([&] {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!std::filesystem::exists(home.path() / "held") &&
           std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    child.kill();
  });
  const ProcessOutput output = child.wait_with_output();
  killer.join();
#ifndef _WIN32
  EXPECT_TRUE(output.ended_leftovers);  // on Windows the job ends the copy with the tool
#endif
  runner::platform::end_child_processes();
  EXPECT_FALSE(has_child_process());
  EXPECT_FALSE(std::filesystem::exists(home.path() / "outlived"));
}

TEST(Process, WriteToChildThatClosedItsInputIsAnErrorNotASignal) {
  const std::string more_than_a_pipe_holds(1024 * 1024, 'x');
  {
    Child child = spawn(Command(STUB_TOOL).arg("no-read"));
    try {
      child.write_stdin(more_than_a_pipe_holds);
      FAIL() << "the write should fail";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code(), std::errc::broken_pipe) << error.what();
      EXPECT_NE(std::string(error.what()).find(STUB_TOOL), std::string::npos) << error.what();
    }
  }

#ifndef _WIN32
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE)) << "SIGPIPE left pending";
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_FALSE(sigismember(&mask, SIGPIPE)) << "SIGPIPE left blocked";
#endif
  EXPECT_FALSE(has_child_process());
}

TEST(Process, ChildNeverWaitedForIsKilledAndReaped) {
  {
    // The echo tool reads its input to the end, which never comes.
    Child child = spawn(Command(ECHO_TOOL));
    Child moved = std::move(child);
  }
  EXPECT_FALSE(has_child_process());
}

TEST(Process, ProgramOnAPathWithSpacesAndNonAsciiCharactersStarts) {
  const test_support::ScratchDir scratch;
  const std::filesystem::path copy = scratch.path() / std::filesystem::path(u8"w\u00ebrk \u00fc") /
                                     std::filesystem::path(ECHO_TOOL).filename();
  std::filesystem::create_directory(copy.parent_path());
  std::filesystem::copy_file(ECHO_TOOL, copy);

  Child child = spawn(Command(copy).arg("x"));
  const ProcessOutput output = child.wait_with_output();
  EXPECT_EQ(output.stdout_bytes.rfind("argc=1\narg=x\n", 0), 0u) << output.stdout_bytes;
  EXPECT_EQ(output.exit_code, 0);
}

TEST(Process, ProgramThatCannotStartIsAnErrorNamingIt) {
  const test_support::ScratchDir scratch;
  const std::filesystem::path text_file = scratch.path() / "not-a-program.exe";
  std::ofstream(text_file) << "plain text\n";
  const struct {
    std::filesystem::path program;
    std::errc error;
  } cases[] = {
      {scratch.path() / "missing" / "hook_chain_tool", std::errc::no_such_file_or_directory},
#ifdef _WIN32
      {text_file, std::errc::executable_format_error},
#else
      {text_file, std::errc::permission_denied},
#endif
  };
  for (const auto& c : cases) {
    const std::string program = path_text(c.program);
    SCOPED_TRACE(program);
    try {
      spawn(Command(c.program));
      ADD_FAILURE() << "spawn should fail";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code(), c.error) << error.what();
      EXPECT_EQ(std::string(error.what()).rfind("cannot start " + program, 0), 0) << error.what();
    }
  }
  EXPECT_FALSE(has_child_process());
}

#ifndef _WIN32
// The read calls this thread has made so far. (The process's count has those
// of its reaped children added.)
std::uint64_t read_calls() {
  std::ifstream io("/proc/thread-self/io");
  std::string name;
  for (std::uint64_t value = 0; io >> name >> value;) {
    if (name == "syscr:")
      return value;
  }
  ADD_FAILURE() << "no syscr in /proc/thread-self/io";
  return 0;
}

// A tool that leaves hundreds of orphans, each in a group of its own: the
// run's end ends them all, reading the list of children a few times, not
// again after each one it reaps.
TEST(Process, ManyOrphansAreEndedWithoutListingTheChildrenForEach) {
  const test_support::ScratchDir home;
  Child child = spawn(Command(STUB_TOOL).env("HOME", path_text(home.path())).arg("orphans"));
  EXPECT_EQ(child.wait_with_output().exit_code, 0);
  const std::uint64_t before = read_calls();
  runner::platform::end_child_processes();
  const std::uint64_t reads = read_calls() - before;
  EXPECT_FALSE(has_child_process());
  EXPECT_LT(reads, 50u) << "for 500 orphans";
}

// The Suite ignores SIGPIPE, and blocks the signals it watches; its tools must
// not inherit either. A tool that writes into a pipe whose reader is gone must
// die by SIGPIPE.
TEST(Process, ChildStartsWithSigpipeAtItsDefaultActionAndNothingBlocked) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ::sigaction(SIGPIPE, &ignore, &previous);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGPIPE);
  sigset_t previous_mask;
  ::pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask);
  Child child = spawn(Command(STUB_TOOL).arg("broken-pipe"));
  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  ::sigaction(SIGPIPE, &previous, nullptr);

  EXPECT_EQ(child.wait_with_output().exit_code, std::nullopt) << "the tool did not die by SIGPIPE";
}
#endif

}  // namespace
}  // namespace driver

// The Suite interrupted by a signal, sent to it alone (as a CI runner does) or
// to its process group (as a terminal does), while three of its cases wait on
// a tool that does not end. It must remove every sandbox home, leave no
// process of the run behind, name the cases that finished and end by that
// signal. And the ways a run can end otherwise, or a tool can leave something
// behind, must leave no process of the run either. Linux only: Windows has no
// such signals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/scratch_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Bounds only for a run that hangs: the Suite must be gone this long after the signal.
constexpr auto hang_bound = std::chrono::seconds(10);
constexpr auto start_bound = std::chrono::seconds(60);

const std::vector<std::string> finishing_cases{
    "hook_check_clears_idle_ready", "hook_check_drains_pending_message",
    "hook_check_no_messages_returns_empty", "session_cache_populated_on_lookup"};
constexpr std::size_t stalling_cases = 3;  // the three that run hook-idle

std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// Processes whose environment holds `marker`, and of those how many run hook-idle.
struct RunProcesses {
  std::size_t all = 0;
  std::size_t in_hook_idle = 0;
};

RunProcesses processes_with(const std::string& marker) {
  RunProcesses found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string environment = read_file(entry.path() / "environ");
    if (environment.find(marker + '\0') == std::string::npos)
      continue;
    ++found.all;
    if (read_file(entry.path() / "cmdline").find(std::string("hook-idle") + '\0') !=
        std::string::npos) {
      ++found.in_hook_idle;
    }
  }
  return found;
}

// Where the Suite's report goes: a pipe this test reads, a pipe whose reader is
// gone, or nowhere: standard input and output closed.
enum class Reader { reads, gone, closed };

// The Suite in a process group of its own, with every signal it watches at its
// default action but those in `ignored`, which it starts with ignored.
class SuiteProcess {
 public:
  SuiteProcess(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
               Reader reader = Reader::reads, const std::vector<int>& ignored = {}) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
      throw std::system_error(errno, std::system_category(), "pipe");
    report_fd_ = ends[0];
    if (reader != Reader::reads) {
      ::close(report_fd_);
      report_fd_ = -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (reader == Reader::closed) {
      posix_spawn_file_actions_addclose(&actions, STDIN_FILENO);
      posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
    } else {
      posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
      if (std::find(ignored.begin(), ignored.end(), s) == ignored.end())
        sigaddset(&defaults, s);
    }
    // The signals the Suite starts with ignored are ignored here while it starts.
    std::vector<std::pair<int, struct sigaction>> restore;
    for (const int s : ignored) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      restore.emplace_back(s, ignore);
      ::sigaction(s, &ignore, &restore.back().second);
    }
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> texts{HOOK_CHAIN_STALLING_SUITE};
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& text : texts)
      argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_texts(extra_env);
    for (char** entry = environ; *entry != nullptr; ++entry)
      env_texts.emplace_back(*entry);  // the first of two entries wins
    std::vector<char*> envp;
    for (auto& text : env_texts)
      envp.push_back(text.data());
    envp.push_back(nullptr);

    const int error =
        ::posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
    for (const auto& [s, previous] : restore)
      ::sigaction(s, &previous, nullptr);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(ends[1]);
    if (error != 0)
      throw std::system_error(error, std::system_category(), "cannot start the Suite");
  }

  ~SuiteProcess() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      wait_status(Clock::now() + hang_bound);
    }
    if (report_fd_ >= 0)
      ::close(report_fd_);
  }

  pid_t pid() const { return pid_; }
  const std::string& report() const { return report_; }

  // Reads what the report has for up to `timeout`; false at its end.
  bool read_report(std::chrono::milliseconds timeout) {
    if (report_fd_ < 0)
      return false;
    pollfd polled{report_fd_, POLLIN, 0};
    if (::poll(&polled, 1, static_cast<int>(timeout.count())) <= 0)
      return true;
    char buffer[4096];
    const ssize_t count = ::read(report_fd_, buffer, sizeof buffer);
    if (count > 0)
      report_.append(buffer, static_cast<std::size_t>(count));
    return count > 0 || (count < 0 && errno == EINTR);
  }

  // The wait status once the Suite has ended, read to the report's end; nothing
  // when `deadline` passed first.
  std::optional<int> wait_status(Clock::time_point deadline) {
    while (read_report(std::chrono::milliseconds(50)) && Clock::now() < deadline) {
    }
    while (Clock::now() < deadline) {
      int status = 0;
      const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
      if (ended == pid_) {
        pid_ = -1;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int report_fd_ = -1;
  std::string report_;
};

// The marker variable that finds this test's processes of the run.
std::string marker_for(const std::string& name) {
  return "HOOK_CHAIN_E2E_MARKER=" + std::to_string(::getpid()) + "-" + name;
}

std::vector<std::string> entries_of(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  return names;
}

// Waits until the four cases that do not run hook-idle have passed and the
// three that do stall in it.
void wait_for_stall(SuiteProcess& suite, const std::string& marker) {
  const auto finished = [&] {
    for (const std::string& name : finishing_cases) {
      if (suite.report().find("test " + name + " ... ok\n") == std::string::npos)
        return false;
    }
    return true;
  };
  const auto started_by = Clock::now() + start_bound;
  while (!(finished() && processes_with(marker).in_hook_idle >= stalling_cases)) {
    ASSERT_LT(Clock::now(), started_by) << "the run never reached its stall:\n" << suite.report();
    suite.read_report(std::chrono::milliseconds(50));
  }
}

// How many processes of the run are left once those killed a moment ago, which
// may take a moment to be gone, are gone.
std::size_t processes_left(const std::string& marker) {
  const auto gone_by = Clock::now() + hang_bound;
  while (processes_with(marker).all > 0 && Clock::now() < gone_by)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return processes_with(marker).all;
}

struct Interrupt {
  int signal_number;
  const char* signal_name;
  bool to_group;
  const char* stall;  // KIV_STALL
};

std::string test_name(const testing::TestParamInfo<Interrupt>& info) {
  std::string name = std::string(info.param.signal_name) +
                     (info.param.to_group ? "_to_group_" : "_to_suite_") + info.param.stall;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

class SuiteInterrupted : public testing::TestWithParam<Interrupt> {};

// The tool stalls alone ("sleep"), or with a helper out of its group that
// holds its output ("escaped-stall"), which the stop cannot end and the case
// must not wait for; the run's end ends it.
TEST_P(SuiteInterrupted, RemovesEveryHomeLeavesNoProcessAndEndsByTheSignal) {
  const Interrupt& interrupt = GetParam();
  const test_support::ScratchDir temp_dir("hook_chain_e2e_interrupt-");
  const std::string marker = marker_for(test_name({interrupt, 0}));
  SuiteProcess suite({"--test-threads", "7"}, {marker, "TMPDIR=" + temp_dir.path().string(),
                                               std::string("KIV_STALL=") + interrupt.stall});
  wait_for_stall(suite, marker);
  ASSERT_EQ(::kill(interrupt.to_group ? -suite.pid() : suite.pid(), interrupt.signal_number), 0);

  const std::optional<int> status = suite.wait_status(Clock::now() + hang_bound);
  ASSERT_TRUE(status) << "the Suite was still running after the signal:\n" << suite.report();
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == interrupt.signal_number)
      << "wait status " << *status;
  const std::string report = suite.report();
  for (const std::string& name : finishing_cases)
    EXPECT_NE(report.find("test " + name + " ... ok\n"), std::string::npos) << report;
  EXPECT_NE(report.find(std::string("\nrun interrupted by ") + interrupt.signal_name + "\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("\ntest result: FAILED. "), std::string::npos) << report;
  EXPECT_EQ(entries_of(temp_dir.path()), std::vector<std::string>{});
  EXPECT_EQ(processes_left(marker), 0u) << "processes of the run are still running";
}

std::vector<Interrupt> every_interrupt() {
  std::vector<Interrupt> all;
  for (const auto& [number, name] :
       {std::pair{SIGINT, "SIGINT"}, std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGHUP, "SIGHUP"}}) {
    for (const bool to_group : {false, true}) {
      for (const char* stall : {"sleep", "escaped-stall"})
        all.push_back({number, name, to_group, stall});
    }
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Signals, SuiteInterrupted, testing::ValuesIn(every_interrupt()),
                         test_name);

// A tool that exits and leaves something running: a helper in its group that
// holds its output, one out of its group that holds it, or a daemon that holds
// nothing of it. The run neither waits for it nor leaves it running; every
// case passes, as the tool itself did what it must.
class ToolLeavesAProcess : public testing::TestWithParam<const char*> {};

TEST_P(ToolLeavesAProcess, TheRunPassesWithoutWaitingForItAndEndsIt) {
  const test_support::ScratchDir temp_dir("hook_chain_e2e_leftover-");
  const std::string marker = marker_for(std::string("leftover-") + GetParam());
  SuiteProcess suite({"--test-threads", "7"}, {marker, "TMPDIR=" + temp_dir.path().string(),
                                               std::string("KIV_STALL=") + GetParam()});
  const std::optional<int> status = suite.wait_status(Clock::now() + start_bound);
  ASSERT_TRUE(status) << "the run waited for what the tool left:\n" << suite.report();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
  EXPECT_NE(suite.report().find("\ntest result: ok. 7 passed; "), std::string::npos)
      << suite.report();
  EXPECT_EQ(entries_of(temp_dir.path()), std::vector<std::string>{});
  EXPECT_EQ(processes_left(marker), 0u) << "what the tool left is still running";
}

INSTANTIATE_TEST_SUITE_P(Modes, ToolLeavesAProcess,
                         testing::Values("helper", "escaped-helper", "daemon"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// Ways the Suite ends at once: a second request (an impatient double Ctrl-C, or
// SIGINT then SIGTERM), SIGQUIT (which keeps its core dump), and a kill -9. Each
// must end every tool first, and what a tool left out of its group; the homes
// of the running cases are left for the next run to remove, at once.
struct AbruptEnd {
  const char* name;
  std::vector<int> signals;  // sent one right after the other
  int ends_by;
};

class SuiteEndsAtOnce : public testing::TestWithParam<AbruptEnd> {};

TEST_P(SuiteEndsAtOnce, NoProcessOfTheRunOutlivesIt) {
  const AbruptEnd& end = GetParam();
  const test_support::ScratchDir temp_dir("hook_chain_e2e_abrupt-");
  const std::string marker = marker_for(end.name);
  // No core file: the test asks whether the Suite died by SIGQUIT, not for its dump.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  // A kill -9 reaches only the tools themselves: they run alone.
  const char* stall = end.ends_by == SIGKILL ? "sleep" : "escaped-stall";
  SuiteProcess suite({"--test-threads", "7"}, {marker, "TMPDIR=" + temp_dir.path().string(),
                                               std::string("KIV_STALL=") + stall});
  wait_for_stall(suite, marker);
  for (const int signal_number : end.signals)
    ASSERT_EQ(::kill(suite.pid(), signal_number), 0);

  const std::optional<int> status = suite.wait_status(Clock::now() + hang_bound);
  ASSERT_TRUE(status) << "the Suite was still running after the signals:\n" << suite.report();
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == end.ends_by)
      << "wait status " << *status;
  EXPECT_EQ(processes_left(marker), 0u) << "processes of the run outlived the Suite";
  if (end.ends_by != SIGKILL)
    return;
  // A hard kill leaves the homes of the stalled cases; the next run, started
  // at once, removes them before its first home.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp_dir.path()), fs::directory_iterator()),
            static_cast<std::ptrdiff_t>(stalling_cases));
  SuiteProcess next({"hook_check_no_messages_returns_empty"},
                    {marker, "TMPDIR=" + temp_dir.path().string()});
  const std::optional<int> next_status = next.wait_status(Clock::now() + start_bound);
  ASSERT_TRUE(next_status) << "the next run did not end:\n" << next.report();
  EXPECT_TRUE(WIFEXITED(*next_status) && WEXITSTATUS(*next_status) == 0) << next.report();
  EXPECT_TRUE(fs::is_empty(temp_dir.path())) << "the next run left the dead run's homes";
}

INSTANTIATE_TEST_SUITE_P(
    Ends, SuiteEndsAtOnce,
    testing::Values(AbruptEnd{"SIGINT_twice", {SIGINT, SIGINT}, SIGINT},
                    AbruptEnd{"SIGINT_then_SIGTERM", {SIGINT, SIGTERM}, SIGTERM},
                    AbruptEnd{"SIGQUIT", {SIGQUIT}, SIGQUIT},
                    AbruptEnd{"SIGKILL", {SIGKILL}, SIGKILL}),
    [](const testing::TestParamInfo<AbruptEnd>& info) { return std::string(info.param.name); });

// A signal ignored when the Suite starts (`nohup`, a script's background job)
// stays ignored: the run goes on until a signal that is not ignored ends it.
TEST(SuiteStartedIgnoring, ASignalIgnoredAtStartStaysIgnored) {
  for (const auto& [ignored, name] :
       {std::pair{SIGHUP, "SIGHUP"}, std::pair{SIGINT, "SIGINT"}, std::pair{SIGQUIT, "SIGQUIT"}}) {
    SCOPED_TRACE(name);
    const test_support::ScratchDir temp_dir("hook_chain_e2e_ignored-");
    const std::string marker = marker_for(std::string("ignored-") + name);
    SuiteProcess suite({"--test-threads", "7"},
                       {marker, "TMPDIR=" + temp_dir.path().string(), "KIV_STALL=sleep"},
                       Reader::reads, {ignored});
    wait_for_stall(suite, marker);
    ASSERT_EQ(::kill(suite.pid(), ignored), 0);
    ASSERT_EQ(::kill(suite.pid(), SIGTERM), 0);

    const std::optional<int> status = suite.wait_status(Clock::now() + hang_bound);
    ASSERT_TRUE(status) << "the Suite was still running after SIGTERM:\n" << suite.report();
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << "wait status " << *status;
    EXPECT_NE(suite.report().find("\nrun interrupted by SIGTERM\n"), std::string::npos)
        << suite.report();
    EXPECT_EQ(entries_of(temp_dir.path()), std::vector<std::string>{});
    EXPECT_EQ(processes_left(marker), 0u);
  }
}

// `hook_chain <&- >&-`: with standard input and output closed at start, no
// descriptor the run opens takes their place, and the run passes.
TEST(SuiteStreams, ARunWithStandardInputAndOutputClosedPasses) {
  const test_support::ScratchDir temp_dir("hook_chain_e2e_closed-");
  SuiteProcess suite({"--skip", "idle"}, {"TMPDIR=" + temp_dir.path().string()}, Reader::closed);
  const std::optional<int> status = suite.wait_status(Clock::now() + start_bound);
  ASSERT_TRUE(status) << "the Suite did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
  EXPECT_TRUE(fs::is_empty(temp_dir.path()));
}

// `hook_chain | head -c 1`: a report that cannot be written ends the run with
// 101, after every case has cleaned up; no death by SIGPIPE.
TEST(SuiteReport, AReportIntoAPipeWithoutReaderEndsWith101AndLeavesNoHome) {
  const test_support::ScratchDir temp_dir("hook_chain_e2e_pipe-");
  SuiteProcess suite({"--skip", "idle"}, {"TMPDIR=" + temp_dir.path().string()}, Reader::gone);
  const std::optional<int> status = suite.wait_status(Clock::now() + start_bound);
  ASSERT_TRUE(status) << "the Suite did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 101) << "wait status " << *status;
  EXPECT_TRUE(fs::is_empty(temp_dir.path()));
}

}  // namespace

// The Suite interrupted by a signal, sent to it alone (as a CI runner does) or
// to its process group (as a terminal does), while three of its cases wait on
// a tool that does not end. It must remove every sandbox home, leave no
// process of the run behind, name the cases that finished and end by that
// signal. Linux only: Windows has no such signals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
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

enum class Reader { reads, gone };

// The Suite in a process group of its own, its report read from a pipe (or
// written into a pipe whose reader is gone).
class SuiteProcess {
 public:
  SuiteProcess(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
               Reader reader = Reader::reads) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
      throw std::system_error(errno, std::system_category(), "pipe");
    report_fd_ = ends[0];
    if (reader == Reader::gone) {
      ::close(report_fd_);
      report_fd_ = -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
      sigaddset(&defaults, s);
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

struct Interrupt {
  int signal_number;
  const char* signal_name;
  bool to_group;
  const char* stall;  // KIV_STALL
};

std::string test_name(const testing::TestParamInfo<Interrupt>& info) {
  return std::string(info.param.signal_name) + (info.param.to_group ? "_to_group_" : "_to_suite_") +
         info.param.stall;
}

class SuiteInterrupted : public testing::TestWithParam<Interrupt> {};

TEST_P(SuiteInterrupted, RemovesEveryHomeLeavesNoProcessAndEndsByTheSignal) {
  const Interrupt& interrupt = GetParam();
  const test_support::ScratchDir temp_dir("hook_chain_e2e_interrupt-");
  const std::string marker =
      "HOOK_CHAIN_E2E_MARKER=" + std::to_string(::getpid()) + "-" + test_name({interrupt, 0});
  SuiteProcess suite({"--test-threads", "7"}, {marker, "TMPDIR=" + temp_dir.path().string(),
                                               std::string("KIV_STALL=") + interrupt.stall});

  // Signalled once the four other cases have finished and the three stall.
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

  std::vector<std::string> leftovers;
  for (const auto& entry : fs::directory_iterator(temp_dir.path()))
    leftovers.push_back(entry.path().filename().string());
  EXPECT_EQ(leftovers, std::vector<std::string>{});

  // A process killed a moment ago may take a moment to be gone.
  const auto gone_by = Clock::now() + hang_bound;
  while (processes_with(marker).all > 0 && Clock::now() < gone_by)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(processes_with(marker).all, 0u) << "processes of the run are still running";
}

std::vector<Interrupt> every_interrupt() {
  std::vector<Interrupt> all;
  for (const auto& [number, name] :
       {std::pair{SIGINT, "SIGINT"}, std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGHUP, "SIGHUP"}}) {
    for (const bool to_group : {false, true}) {
      for (const char* stall : {"sleep", "helper"})
        all.push_back({number, name, to_group, stall});
    }
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Signals, SuiteInterrupted, testing::ValuesIn(every_interrupt()),
                         test_name);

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

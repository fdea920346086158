// The runner's system services on Linux, the one POSIX system the process
// layer builds on.
#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "runner/platform.h"

namespace runner::platform {
namespace {

// backtrace_symbols gives "module(mangled+0x1f) [0x55d0...]"; show the symbol
// demangled where there is one.
std::string readable_frame(const char* raw) {
  std::string line(raw);
  const auto open = line.find('(');
  const auto plus = line.find('+', open);
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1)
    return line;
  const std::string mangled = line.substr(open + 1, plus - open - 1);
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
  if (status != 0 || !demangled)
    return line;
  return line.substr(0, open + 1) + demangled.get() + line.substr(plus);
}

}  // namespace

std::uint64_t current_thread_id() noexcept {
  return static_cast<std::uint64_t>(::gettid());
}

void name_current_thread(std::string_view name) noexcept {
  // The kernel keeps 15 bytes and a terminator; longer names are refused outright.
  char shortened[16] = {};
  name.copy(shortened, sizeof shortened - 1);
  pthread_setname_np(pthread_self(), shortened);
}

bool stdout_is_terminal() noexcept {
  return ::isatty(STDOUT_FILENO) == 1;
}

unsigned available_processors() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0)
      return static_cast<unsigned>(count);
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 0;
}

std::optional<std::string> environment_variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr)
    return std::nullopt;
  return std::string(value);
}

std::size_t capture_stack(std::span<void*> frames, std::size_t skip) noexcept {
  constexpr std::size_t most = 256;
  void* all[most];
  const std::size_t wanted = std::min(most, frames.size() + skip + 1);
  const int stored = ::backtrace(all, static_cast<int>(wanted));
  const std::size_t first = skip + 1;  // this function's own frame, then the skipped ones
  if (stored <= 0 || static_cast<std::size_t>(stored) <= first)
    return 0;
  const std::size_t count = std::min(frames.size(), static_cast<std::size_t>(stored) - first);
  std::copy_n(all + first, count, frames.begin());
  return count;
}

std::vector<std::string> describe_stack(std::span<void* const> frames) {
  std::vector<std::string> lines;
  std::unique_ptr<char*, decltype(&std::free)> symbols(
      ::backtrace_symbols(frames.data(), static_cast<int>(frames.size())), &std::free);
  for (std::size_t i = 0; symbols && i < frames.size(); ++i)
    lines.push_back(readable_frame(symbols.get()[i]));
  return lines;
}

void prepare_process() noexcept {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF)
      ::open("/dev/null", O_RDWR);  // the lowest free descriptor: this one
  }
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  ::signal(SIGPIPE, SIG_IGN);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

namespace {

// Kills every child process and the group each one leads; returns those
// listed.
std::vector<pid_t> kill_children() noexcept {
  std::vector<pid_t> listed;
  try {
    // Each thread keeps its own list; an orphan comes back to any of them.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream list(task.path() / "children");
      for (pid_t pid = 0; list >> pid;) {
        listed.push_back(pid);
        if (::getpgid(pid) == pid)
          ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
      }
    }
  } catch (...) {
    // What cannot be listed cannot be ended: it dies with nothing else either.
  }
  return listed;
}

}  // namespace

void end_child_processes() noexcept {
  // Each round reaps the children it listed, all killed, so that the work
  // grows with their number; an orphan's own children come back here when it
  // dies, for the next round. (ECHILD: another thread reaped one listed.)
  for (std::vector<pid_t> listed = kill_children(); !listed.empty(); listed = kill_children()) {
    for (const pid_t pid : listed) {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
}

}  // namespace runner::platform

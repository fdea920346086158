// POSIX children (Linux). Each child leads a process group of its own, which
// holds whatever it starts, so that killing the group ends them all, including
// a helper that holds its output pipe. The pipes are close-on-exec, so a child
// started on one thread never inherits the pipe ends of a child started on
// another. Children are started with vfork and execve, not posix_spawn, which
// cannot ask for a death signal: a child is killed when the thread that
// started it ends, and so when the Suite dies, even by SIGKILL.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <mutex>
#include <utility>

#include "driver/child_platform.h"
#include "driver/process.h"

extern char** environ;

namespace driver {
namespace {

// How long the output pipes are read once the child has exited and its group
// was killed: only a process outside the group can keep one open longer.
constexpr auto pipe_grace = std::chrono::milliseconds(100);

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }

  int get() const noexcept { return fd_; }
  bool is_open() const noexcept { return fd_ >= 0; }
  void reset() noexcept {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read_end;
  Fd write_end;
};

Pipe make_pipe(const std::filesystem::path& program) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0)
    throw process_error(errno, "create pipes for", program);
  return {Fd(ends[0]), Fd(ends[1])};
}

// The inherited environment with the command's variables replacing or added.
std::vector<std::string> child_environment(const Command& command) {
  const auto& overrides = command.env_overrides();
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    if (std::none_of(overrides.begin(), overrides.end(),
                     [&](const auto& item) { return item.first == name; }))
      entries.emplace_back(text);
  }
  for (const auto& [name, value] : overrides)
    entries.push_back(name + '=' + value);
  return entries;
}

std::vector<std::string> child_arguments(const Command& command) {
  std::vector<std::string> arguments{command.program().native()};
  arguments.insert(arguments.end(), command.args().begin(), command.args().end());
  return arguments;
}

std::vector<char*> c_array(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts)
    pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Everything the child needs between vfork and execve, made beforehand: there
// it may make async-signal-safe calls only.
struct Exec {
  const char* program;
  char* const* argv;
  char* const* envp;
  std::array<int, 3> streams;  // put on descriptors 0, 1 and 2
  pid_t parent;
  int error_pipe;  // close-on-exec; gets errno when the child cannot start
};

// The child's side. It leads a new group, dies with the thread that started
// it (or at once, if the parent is already gone), gets its pipes, the default
// action for every signal the parent handles or, as SIGPIPE, ignores for
// itself (a signal ignored when the Suite started stays ignored), and no
// blocked signal.
[[noreturn]] void exec_in_child(const Exec& exec) noexcept {
  int error = 0;
  if (::setpgid(0, 0) != 0 || ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
    error = errno;
  if (::getppid() != exec.parent)
    ::_exit(127);
  for (int target = 0; target < 3 && error == 0; ++target) {
    const int fd = exec.streams[target];  // never 0-2 in the Suite, which keeps those open
    if ((fd == target ? ::fcntl(fd, F_SETFD, 0) : ::dup2(fd, target)) < 0)
      error = errno;
  }
  for (int s = 1; s < NSIG && error == 0; ++s) {
    struct sigaction action {};
    if (::sigaction(s, nullptr, &action) != 0 || action.sa_handler == SIG_DFL ||
        (action.sa_handler == SIG_IGN && s != SIGPIPE))
      continue;
    action = {};
    action.sa_handler = SIG_DFL;
    ::sigaction(s, &action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (error == 0) {
    ::execve(exec.program, exec.argv, exec.envp);
    error = errno;
  }
  [[maybe_unused]] const auto written = ::write(exec.error_pipe, &error, sizeof error);
  ::_exit(127);
}

// Starts the child with every signal blocked in this thread, so that no
// handler of the parent runs in the child, which shares its memory until it
// calls execve. Returns its pid, or -1 with errno set.
pid_t start_child(const Exec& exec) noexcept {
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::vfork();
  if (pid == 0)
    exec_in_child(exec);
  const int error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return pid;
}

// Holds SIGPIPE back in the calling thread while it writes to a pipe, so a
// reader that went away shows as EPIPE and never ends the process.
class SigpipeHeldBack {
 public:
  SigpipeHeldBack() noexcept {
    sigemptyset(&sigpipe_);
    sigaddset(&sigpipe_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &sigpipe_, &previous_mask_);
    sigset_t pending;
    ::sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeHeldBack() { ::pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr); }
  SigpipeHeldBack(const SigpipeHeldBack&) = delete;
  SigpipeHeldBack& operator=(const SigpipeHeldBack&) = delete;

  // Takes the SIGPIPE that a failed write raised, so unblocking does not deliver it.
  void discard_raised() noexcept {
    if (was_pending_)
      return;
    const timespec no_wait{};
    while (::sigtimedwait(&sigpipe_, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }

 private:
  sigset_t sigpipe_;
  sigset_t previous_mask_;
  bool was_pending_ = false;
};

using Buffer = std::array<char, 64 * 1024>;

// Reads what poll reported ready; closes the descriptor at its end.
void read_ready(const pollfd& polled, Fd& fd, std::string& sink, Buffer& buffer,
                const std::filesystem::path& program) {
  if (polled.fd < 0 || polled.revents == 0)
    return;
  const ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
  if (count > 0) {
    sink.append(buffer.data(), static_cast<std::size_t>(count));
  } else if (count == 0) {
    fd.reset();
  } else if (errno != EINTR && errno != EAGAIN) {
    throw process_error(errno, "read the output of", program);
  }
}

}  // namespace

struct Child::State {
  std::filesystem::path program;
  pid_t pid = -1;  // also the id of its process group
  Fd exit_fd;      // a pidfd, readable once the child has exited; closed where there is none
  // Held while the group is killed and while it is reaped: until the child is
  // reaped, its pid and so its group id can be given to no other process.
  std::mutex reaping;
  bool reaped = false;
  Fd stdin_fd;
  Fd stdout_fd;
  Fd stderr_fd;
};

namespace {

// Reads both output pipes until the child exits: poll wakes for its pidfd, or
// looks at the child every 100 ms where the system has no pidfd.
void read_until_exit(Child::State& state, ProcessOutput& output, Buffer& buffer) {
  for (;;) {
    std::array<pollfd, 3> polled{{{state.stdout_fd.get(), POLLIN, 0},
                                  {state.stderr_fd.get(), POLLIN, 0},
                                  {state.exit_fd.get(), POLLIN, 0}}};
    if (::poll(polled.data(), polled.size(), state.exit_fd.is_open() ? -1 : 100) < 0) {
      if (errno == EINTR)
        continue;
      throw process_error(errno, "read the output of", state.program);
    }
    read_ready(polled[0], state.stdout_fd, output.stdout_bytes, buffer, state.program);
    read_ready(polled[1], state.stderr_fd, output.stderr_bytes, buffer, state.program);
    if (polled[2].revents != 0)
      return;
    siginfo_t exited{};
    if (!state.exit_fd.is_open() &&
        ::waitid(P_PID, static_cast<id_t>(state.pid), &exited, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        exited.si_pid != 0)
      return;
  }
}

// Reads what the pipes hold once the group is dead, for at most the grace.
// True when a pipe was still open at its end: a process outside the group
// held it, and the run no longer waits for it.
bool drain_after_exit(Child::State& state, ProcessOutput& output, Buffer& buffer) {
  const auto deadline = std::chrono::steady_clock::now() + pipe_grace;
  while (state.stdout_fd.is_open() || state.stderr_fd.is_open()) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    std::array<pollfd, 2> polled{
        {{state.stdout_fd.get(), POLLIN, 0}, {state.stderr_fd.get(), POLLIN, 0}}};
    const int ready = ::poll(polled.data(), polled.size(),
                             static_cast<int>(std::max(left.count(), std::int64_t{0})));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready < 0)
      throw process_error(errno, "read the output of", state.program);
    if (ready == 0)
      break;
    read_ready(polled[0], state.stdout_fd, output.stdout_bytes, buffer, state.program);
    read_ready(polled[1], state.stderr_fd, output.stderr_bytes, buffer, state.program);
  }
  const bool held = state.stdout_fd.is_open() || state.stderr_fd.is_open();
  state.stdout_fd.reset();
  state.stderr_fd.reset();
  return held;
}

// Waits for the child's exit without reaping it, which keeps its pid, and so
// its group, ours; then kills what it left running in the group.
siginfo_t wait_and_end_group(Child::State& state) {
  siginfo_t exited{};
  while (::waitid(P_PID, static_cast<id_t>(state.pid), &exited, WEXITED | WNOWAIT) != 0) {
    if (errno == EINTR)
      continue;
    const int error = errno;
    // The pid is no longer ours to wait on, nor to signal.
    const std::lock_guard lock(state.reaping);
    state.reaped = true;
    throw process_error(error, "wait for", state.program);
  }
  child_platform::kill(state);
  return exited;
}

// Reaps the child and every process of its group that came back to this
// process as an orphan (all of them, in a child subreaper). True when one of
// those was killed: it was still running when the child exited.
bool reap_group(Child::State& state) noexcept {
  const std::lock_guard lock(state.reaping);
  bool killed_others = false;
  for (;;) {
    siginfo_t reaped{};
    if (::waitid(P_PGID, static_cast<id_t>(state.pid), &reaped, WEXITED) != 0) {
      if (errno == EINTR)
        continue;
      break;  // ECHILD: nothing of the group is left to reap
    }
    killed_others |= reaped.si_pid != state.pid && reaped.si_code == CLD_KILLED;
  }
  state.reaped = true;
  return killed_others;
}

}  // namespace

void Child::StateDeleter::operator()(State* state) const noexcept {
  delete state;
}

void child_platform::kill(Child::State& state) noexcept {
  const std::lock_guard lock(state.reaping);
  if (!state.reaped)
    ::kill(-state.pid, SIGKILL);
}

void child_platform::reap_quietly(Child::State& state) noexcept {
  if (state.reaped)
    return;
  try {
    wait_and_end_group(state);
    reap_group(state);
  } catch (const std::system_error&) {
  }
}

void Child::write_stdin(std::string_view bytes) {
  State& state = *state_;
  if (!state.stdin_fd.is_open()) {
    throw process_error(EBADF, "write to the standard input of", state.program);
  }
  SigpipeHeldBack held_back;
  while (!bytes.empty()) {
    const ssize_t count = ::write(state.stdin_fd.get(), bytes.data(), bytes.size());
    if (count >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(count));
      continue;
    }
    const int error = errno;
    if (error == EINTR)
      continue;
    if (error == EPIPE)
      held_back.discard_raised();
    throw process_error(error, "write to the standard input of", state.program);
  }
}

ProcessOutput Child::wait_with_output() {
  State& state = *state_;
  state.stdin_fd.reset();
  ProcessOutput output;
  Buffer buffer;
  read_until_exit(state, output, buffer);
  const siginfo_t exited = wait_and_end_group(state);
  output.ended_leftovers = drain_after_exit(state, output, buffer);
  output.ended_leftovers |= reap_group(state);
  if (exited.si_code == CLD_EXITED)
    output.exit_code = exited.si_status;
  else
    output.signal = exited.si_status;
  return output;
}

Child spawn(const Command& command) {
  const std::filesystem::path& program = command.program();
  Pipe in = make_pipe(program);
  Pipe out = make_pipe(program);
  Pipe err = make_pipe(program);
  Pipe start_error = make_pipe(program);
  std::vector<std::string> arguments = child_arguments(command);
  std::vector<std::string> environment = child_environment(command);
  const std::vector<char*> argv = c_array(arguments);
  const std::vector<char*> envp = c_array(environment);
  const Exec exec{program.c_str(), argv.data(),
                  envp.data(),     {in.read_end.get(), out.write_end.get(), err.write_end.get()},
                  ::getpid(),      start_error.write_end.get()};

  auto state = std::make_unique<Child::State>();
  state->program = program;
  state->pid = start_child(exec);
  if (state->pid < 0)
    throw process_error(errno, "start", program);
  start_error.write_end.reset();
  int error = 0;
  ssize_t count = 0;
  while ((count = ::read(start_error.read_end.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (count == sizeof error) {
    while (::waitpid(state->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    throw process_error(error, "start", program);
  }
  state->exit_fd = Fd(static_cast<int>(::syscall(SYS_pidfd_open, state->pid, 0)));
  state->stdin_fd = std::move(in.write_end);
  state->stdout_fd = std::move(out.read_end);
  state->stderr_fd = std::move(err.read_end);
  return Child(state.release());
}

}  // namespace driver

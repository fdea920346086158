// Child processes: start a program by absolute path with arguments, environment
// overrides on top of the inherited environment, and three piped
// standard streams; write its standard input; wait for it while draining its
// output. Paths go into arguments and variables as path_text (path_text.h).
// One interface, implemented by process-posix.cpp and process-win32.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/path_text.h"

namespace driver {

// A configured, unstarted command. The Suite's own environment and working
// directory are never touched: overrides apply to the child alone.
class Command {
 public:
  explicit Command(std::filesystem::path program) : program_(std::move(program)) {}

  Command& arg(std::string value) {
    args_.push_back(std::move(value));
    return *this;
  }
  // Sets one variable for the child; a later call for the same name wins.
  Command& env(std::string name, std::string value);

  const std::filesystem::path& program() const noexcept { return program_; }
  const std::vector<std::string>& args() const noexcept { return args_; }
  const std::vector<std::pair<std::string, std::string>>& env_overrides() const noexcept {
    return env_;
  }

 private:
  std::filesystem::path program_;
  std::vector<std::string> args_;
  std::vector<std::pair<std::string, std::string>> env_;
};

// The exit status. POSIX reports no exit code for a child killed by a signal:
// then `exit_code` is empty. On Windows every process has one, so it is never
// empty there: a child that was ended reports the code it was given
// (1 when Child ends it), and one that crashed its NTSTATUS, read as a
// signed value (STATUS_ACCESS_VIOLATION, 0xC0000005, is -1073741819).
struct ProcessOutput {
  std::optional<std::int32_t> exit_code;
  int signal = 0;  // POSIX: the signal that ended the child when it has no exit code
  std::string stdout_bytes;
  std::string stderr_bytes;
  // True when, after the child itself ended, something it started was still
  // running or still held one of its output pipes, and had to be ended. (On
  // Linux a process left in the group is seen once it comes back to this
  // process, which takes a child subreaper, as the Suite is.)
  bool ended_leftovers = false;
};

// A running child with all three standard streams piped. It runs in a group of
// its own with everything it starts (a process group on POSIX, a job on
// Windows), and ending it ends the group. Move-only. A child that its owner
// never waited for is killed and reaped by the destructor, so no process
// outlives its Child. Nor does the child outlive this process: on Linux it is
// killed when the thread that started it ends (so end a Child on the thread
// that started it), on Windows when the job's last handle closes.
class Child {
 public:
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  ~Child();

  // Writes every byte to the child's standard input. Throws std::system_error
  // (never raises SIGPIPE) when the child has closed its end.
  void write_stdin(std::string_view bytes);

  // Closes standard input and reads standard output and standard error while
  // it waits, without a time limit, for the child to exit. Then it kills what
  // the child left running in its group at once and collects what the pipes
  // still hold; a pipe that a process outside the group keeps open is given up
  // after a short grace, so the wait never outlasts the child by more than
  // that. Throws std::system_error when reading or waiting fails.
  ProcessOutput wait_with_output();

  // Kills the child and everything in its group. Safe to call from another
  // thread while the owner waits in wait_with_output, which then returns what
  // was read; does nothing once the child has been reaped.
  void kill() noexcept;

  // Kills the child and its group, then reaps it: what the destructor does.
  void end() noexcept;

  struct State;
  // Deletes a State; defined beside it, so that Child's own members need not
  // see its platform's fields.
  struct StateDeleter {
    void operator()(State* state) const noexcept;
  };

 private:
  friend Child spawn(const Command& command);
  // Takes ownership of `state`, a started child.
  explicit Child(State* state) noexcept : state_(state) {}
  std::unique_ptr<State, StateDeleter> state_;
};

// Starts the command. Throws std::system_error when it cannot be started.
Child spawn(const Command& command);

}  // namespace driver

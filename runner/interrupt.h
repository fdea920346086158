// The user's request to end a run early: SIGINT, SIGTERM, SIGHUP and SIGQUIT
// on Linux, each unless it was ignored when the process started (as `nohup`
// and a script's background jobs start programs); Ctrl-C, Ctrl-Break and the
// console being closed on Windows. interrupt-posix.cpp and interrupt-win32.cpp
// implement it.
#pragma once

#include <memory>

namespace runner {

// While it lives, the first request stops the run through request_stop(),
// never in a signal handler: the stop's callbacks end the running tools. A
// second request, and SIGQUIT at once, end the tools and what came back from
// them (platform::end_child_processes), then the process by that signal
// (SIGQUIT keeps its core dump); the cases' homes stay behind then.
class InterruptWatch {
 public:
  // Make it before any thread starts: on Linux the requests are blocked in
  // every thread from here on, which a thread inherits when it starts.
  // Throws std::system_error when the watch cannot be set up.
  InterruptWatch();
  ~InterruptWatch();

  // Stops watching and ends the process the way its platform expects of an
  // interrupted program: on Linux by the signal that asked, at its default
  // action; on Windows with STATUS_CONTROL_C_EXIT. Call once a stop was requested.
  [[noreturn]] void end_interrupted();

 private:
  struct Watcher;
  std::unique_ptr<Watcher> watcher_;
};

}  // namespace runner

// The user's request to end a run early: SIGINT, SIGTERM and SIGHUP on Linux;
// Ctrl-C, Ctrl-Break and the console being closed on Windows.
// interrupt-posix.cpp and interrupt-win32.cpp implement it.
#pragma once

#include <memory>

namespace runner {

// While it lives, the first request stops the run through request_stop(), on
// a thread of the watch's own, so that the stop's callbacks run there and
// never in a signal handler. A second request ends the process at once.
class InterruptWatch {
 public:
  // Throws std::system_error when the watch cannot be set up.
  InterruptWatch();
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // Stops watching and ends the process the way its platform expects of an
  // interrupted program: on Linux by the signal that asked, at its default
  // action; on Windows with STATUS_CONTROL_C_EXIT. Call once a stop was requested.
  [[noreturn]] void end_interrupted();

 private:
  struct Watcher;
  std::unique_ptr<Watcher> watcher_;
};

}  // namespace runner

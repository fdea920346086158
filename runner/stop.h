// Stopping a run early. The runner requests the stop when the user asks the
// run to end (Ctrl-C, SIGTERM, a closed console); the layers below watch it
// without knowing who asks: a running tool child is ended through a
// StopCallback, and a step that would start one fails instead, through
// check_not_stopped(). There is one stop for the process.
//
// Built on a mutex rather than std::stop_source: MinGW's libstdc++ can lose a
// wake-up in std::atomic::wait, on which std::stop_callback's destructor waits
// for a callback running on another thread.
#pragma once

#include <atomic>
#include <functional>
#include <source_location>
#include <string>

namespace runner {

// What asked for the stop ("SIGINT"), a string literal; null while nothing
// did. Set once, before the callbacks run. (The tests set it back between
// runs: tests/support/fresh_stop.h.)
inline std::atomic<const char*> stop_cause{nullptr};

inline bool stop_requested() noexcept {
  return stop_cause.load(std::memory_order_acquire) != nullptr;
}

// "interrupted by " and the cause, how a stopped case and run are reported;
// empty while nothing asked for the stop.
std::string interruption();

// Asks the run to stop; only the first request counts. Calls every registered
// StopCallback on the calling thread. `cause` is a string literal ("SIGINT"):
// it is kept for the rest of the run.
void request_stop(const char* cause);

// Fails the calling case with interruption() once a stop has been requested;
// does nothing before.
void check_not_stopped(std::source_location where = std::source_location::current());

// Calls `on_stop` once if the stop is requested while the callback lives: on
// the requesting thread, or at once on this one when the stop came first. The
// destructor waits for a call running on another thread to end.
class StopCallback {
 public:
  explicit StopCallback(std::function<void()> on_stop);
  ~StopCallback();
  StopCallback(const StopCallback&) = delete;
  StopCallback& operator=(const StopCallback&) = delete;

 private:
  std::function<void()> on_stop_;
};

}  // namespace runner

// Stopping a run early. The runner requests the stop when the user asks the
// run to end (Ctrl-C, SIGTERM, a closed console); the layers below watch it
// without knowing who asks: a running tool child is ended through a
// StopCallback, and a step that would start one fails instead, through
// check_not_stopped().
//
// Built on a mutex rather than std::stop_source: MinGW's libstdc++ can lose a
// wake-up in std::atomic::wait, on which std::stop_callback's destructor waits
// for a callback running on another thread.
#pragma once

#include <functional>
#include <memory>
#include <source_location>
#include <string_view>

namespace runner {

// Whether the current run has been asked to stop.
bool stop_requested() noexcept;

// What asked for the stop ("SIGINT"); empty while nothing did.
std::string_view stop_cause() noexcept;

// Asks the current run to stop; only the first request counts. Calls every
// registered StopCallback on the calling thread. `cause` is a string literal
// ("SIGINT"): it is kept for the rest of the run.
void request_stop(const char* cause);

// Fails the calling case with "interrupted by " and the cause once a stop has
// been requested; does nothing before.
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

// A fresh stop, not yet requested, for the length of a scope: a run, or a test.
// The previous one comes back at the end. Made and ended only while no other
// thread watches the stop.
class StopScope {
 public:
  StopScope();
  ~StopScope();
  StopScope(const StopScope&) = delete;
  StopScope& operator=(const StopScope&) = delete;

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

}  // namespace runner

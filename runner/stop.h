// Stopping a run early. The runner requests the stop when the user asks the
// run to end (Ctrl-C, SIGTERM, a closed console); the layers below watch it
// without knowing who asks: a running tool child is ended through a
// std::stop_callback on stop_token(), and a step that would start one fails
// instead, through check_not_stopped().
#pragma once

#include <memory>
#include <source_location>
#include <stop_token>
#include <string_view>

namespace runner {

// The current run's stop token.
std::stop_token stop_token() noexcept;

// What asked for the stop ("SIGINT"); empty while nothing did.
std::string_view stop_cause() noexcept;

// Asks the current run to stop; only the first request counts. Runs every
// registered stop callback on the calling thread. `cause` is a string literal
// ("SIGINT"): it is kept for the rest of the run.
void request_stop(const char* cause);

// Fails the calling case with "interrupted by " and the cause once a stop has
// been requested; does nothing before.
void check_not_stopped(std::source_location where = std::source_location::current());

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

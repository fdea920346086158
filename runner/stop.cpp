#include "runner/stop.h"

#include <mutex>
#include <vector>

#include "runner/failure.h"

namespace runner {
namespace {

// The lock is held while callbacks are added, removed or called. Never
// destroyed, so that a request that comes while the process exits finds it whole.
struct Callbacks {
  std::mutex lock;
  std::vector<const std::function<void()>*> registered;
};
Callbacks& callbacks() {
  static auto* const all = new Callbacks;
  return *all;
}

}  // namespace

std::string interruption() {
  const char* cause = stop_cause.load(std::memory_order_acquire);
  return cause != nullptr ? std::string("interrupted by ") + cause : std::string();
}

void request_stop(const char* cause) {
  const char* none = nullptr;
  if (!stop_cause.compare_exchange_strong(none, cause, std::memory_order_acq_rel))
    return;
  const std::lock_guard lock(callbacks().lock);
  for (const auto* on_stop : callbacks().registered)
    (*on_stop)();
}

void check_not_stopped(std::source_location where) {
  if (stop_requested())
    fail(interruption(), where);
}

StopCallback::StopCallback(std::function<void()> on_stop) : on_stop_(std::move(on_stop)) {
  const std::lock_guard lock(callbacks().lock);
  // A request that set the cause before this lock calls only the callbacks
  // registered before it: this one is called here instead.
  if (stop_requested()) {
    on_stop_();
  } else {
    callbacks().registered.push_back(&on_stop_);
  }
}

StopCallback::~StopCallback() {
  const std::lock_guard lock(callbacks().lock);
  std::erase(callbacks().registered, &on_stop_);
}

}  // namespace runner

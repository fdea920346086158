#include "runner/stop.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "runner/failure.h"

namespace runner {
namespace {

struct Stop {
  // Set once, before the callbacks run, so that whoever sees it set knows the
  // cause.
  std::atomic<const char*> cause{nullptr};
  // Held while callbacks are added, removed or called.
  std::mutex lock;
  std::vector<const std::function<void()>*> callbacks;
};

Stop*& current() {
  static Stop process_stop;
  static Stop* current = &process_stop;
  return current;
}

}  // namespace

bool stop_requested() noexcept {
  return current()->cause.load(std::memory_order_acquire) != nullptr;
}

std::string_view stop_cause() noexcept {
  const char* cause = current()->cause.load(std::memory_order_acquire);
  return cause != nullptr ? std::string_view(cause) : std::string_view();
}

void request_stop(const char* cause) {
  Stop& stop = *current();
  const char* none = nullptr;
  if (!stop.cause.compare_exchange_strong(none, cause, std::memory_order_acq_rel))
    return;
  const std::lock_guard lock(stop.lock);
  for (const auto* on_stop : stop.callbacks)
    (*on_stop)();
}

void check_not_stopped(std::source_location where) {
  if (stop_requested())
    fail("interrupted by " + std::string(stop_cause()), where);
}

StopCallback::StopCallback(std::function<void()> on_stop) : on_stop_(std::move(on_stop)) {
  Stop& stop = *current();
  const std::lock_guard lock(stop.lock);
  // A request that set the cause before this lock calls only the callbacks
  // registered before it: this one is called here instead.
  if (stop_requested()) {
    on_stop_();
  } else {
    stop.callbacks.push_back(&on_stop_);
  }
}

StopCallback::~StopCallback() {
  Stop& stop = *current();
  const std::lock_guard lock(stop.lock);
  std::erase(stop.callbacks, &on_stop_);
}

struct StopScope::Saved {
  Stop fresh;
  Stop* previous = nullptr;
};

StopScope::StopScope() : saved_(std::make_unique<Saved>()) {
  saved_->previous = current();
  current() = &saved_->fresh;
}

StopScope::~StopScope() {
  current() = saved_->previous;
}

}  // namespace runner

#include "runner/stop.h"

#include <atomic>
#include <string>

#include "runner/failure.h"

namespace runner {
namespace {

struct Stop {
  std::stop_source source;
  // Set before the request, so that whoever sees the request sees the cause.
  std::atomic<const char*> cause{nullptr};
};

Stop*& current() {
  static Stop process_stop;
  static Stop* current = &process_stop;
  return current;
}

}  // namespace

std::stop_token stop_token() noexcept {
  return current()->source.get_token();
}

std::string_view stop_cause() noexcept {
  const char* cause = current()->cause.load(std::memory_order_acquire);
  return cause != nullptr ? std::string_view(cause) : std::string_view();
}

void request_stop(const char* cause) {
  Stop& stop = *current();
  const char* none = nullptr;
  if (stop.cause.compare_exchange_strong(none, cause, std::memory_order_acq_rel))
    stop.source.request_stop();
}

void check_not_stopped(std::source_location where) {
  if (stop_token().stop_requested())
    fail("interrupted by " + std::string(stop_cause()), where);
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

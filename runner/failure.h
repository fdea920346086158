// The failure a case body throws when a check does not hold. It carries the
// message and the position of the failed check; the runner catches it for that
// case alone and writes the failure notice.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <exception>
#include <source_location>
#include <string>

namespace runner {

// The call stack where a failure was raised, innermost frame first. Empty
// unless the run records backtraces.
struct StackTrace {
  std::array<void*, 64> frames{};
  std::size_t size = 0;
};

// On while a run records backtraces (SUITE_BACKTRACE): a failure raised then
// carries its call stack. Off elsewhere, so that raising one costs no stack walk.
inline std::atomic<bool> record_backtraces{false};

namespace detail {
// The calling thread's stack from the caller of this function inward.
StackTrace capture_stack_trace() noexcept;
}  // namespace detail

class Failure : public std::exception {
 public:
  Failure(std::string message, std::source_location where) noexcept
      : message_(std::move(message)),
        where_(where),
        stack_trace_(record_backtraces.load(std::memory_order_relaxed)
                         ? detail::capture_stack_trace()
                         : StackTrace{}) {}

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  const std::source_location& where() const noexcept { return where_; }
  const StackTrace& stack_trace() const noexcept { return stack_trace_; }

 private:
  std::string message_;
  std::source_location where_;
  StackTrace stack_trace_;
};

[[noreturn]] inline void fail(std::string message,
                              std::source_location where = std::source_location::current()) {
  throw Failure(std::move(message), where);
}

}  // namespace runner

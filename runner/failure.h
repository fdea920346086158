// The failure a case body throws when a check does not hold. It carries the
// message and the position of the failed check; the runner catches it for that
// case alone and writes the failure notice. Beside it, what the layers below
// may add to that notice or to the console, and what the run asks of them to
// help find why a case failed.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <exception>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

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

// Which cases' sandbox homes a run keeps (SUITE_KEEP_HOMES).
enum class KeepHomes { none, failed, all };

// What a run shows and keeps of its cases beyond the report, for the layers
// that run the tool: the runner reads it, they act on it.
struct Diagnosis {
  bool tool_runs = false;                     // a failure notice ends with the case's tool runs
  KeepHomes keep_homes = KeepHomes::none;     // an interrupted case counts as failed
  std::optional<double> tool_timeout_seconds;  // a tool run still going then is ended

  // Whether the tool runs need recording at all.
  bool records_runs() const { return tool_runs || keep_homes != KeepHomes::none; }
};

// The current run's diagnosis: set before its first case starts, reset after
// its last one ended.
inline Diagnosis diagnosis{};

// Adds `text` to the end of the calling case's failure notice; it is shown only
// if the case fails. Does nothing outside a case.
void add_to_failure_notice(std::string_view text);

// The calling thread's case name; empty outside a case.
std::string_view current_case_name() noexcept;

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

// The failure a case body throws when a check does not hold: its message and
// the position of the check. The runner catches it for that case alone and
// writes the failure notice. Beside it, what the layers below may add to that
// notice or to the console, and what the run asks of them to show why a case
// failed.
#pragma once

#include <array>
#include <cstddef>
#include <exception>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

namespace runner {

enum class KeepHomes { none, failed, all };

// What the run shows and keeps of its cases beyond the report (SUITE_BACKTRACE,
// SUITE_TOOL_RUNS, SUITE_KEEP_HOMES, SUITE_TOOL_TIMEOUT): the runner reads it,
// the layers that run the tool act on it.
struct Diagnosis {
  // A failure notice has the backtrace of its check. Off, raising a failure
  // costs no stack walk.
  bool backtraces = false;
  bool tool_runs = false;                  // a failure notice ends with the case's tool runs
  KeepHomes keep_homes = KeepHomes::none;  // an interrupted case counts as failed
  std::optional<double> tool_timeout_seconds;

  bool records_runs() const { return tool_runs || keep_homes != KeepHomes::none; }
};

// Set before the run's first case starts, reset after its last one ended.
inline Diagnosis diagnosis{};

// Adds `text` to the end of the calling case's failure notice, shown only if
// the case fails. Does nothing outside a case.
void add_to_failure_notice(std::string_view text);

// The calling thread's case name; empty outside a case.
std::string_view current_case_name() noexcept;

// Writes `line` and a line break on the run's error stream and flushes it, one
// writer at a time, even from a case whose output is captured: for what must
// not wait for the report, such as a home that could not be removed.
void note_on_console(std::string_view line);

class Failure : public std::exception {
 public:
  Failure(std::string message, std::source_location where) noexcept;

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  // Hands the message over, leaving none: a notice takes a long one without a copy.
  std::string take_message() noexcept { return std::move(message_); }
  const std::source_location& where() const noexcept { return where_; }
  // Where it was raised, innermost frame first; empty unless the run records backtraces.
  std::span<void* const> stack_trace() const noexcept {
    return std::span(frames_).first(frame_count_);
  }

 private:
  std::string message_;
  std::source_location where_;
  std::array<void*, 64> frames_{};
  std::size_t frame_count_ = 0;
};

[[noreturn]] inline void fail(std::string message,
                              std::source_location where = std::source_location::current()) {
  throw Failure(std::move(message), where);
}

}  // namespace runner

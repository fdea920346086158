#include "runner/case_execution.h"

#include <exception>
#include <iostream>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "runner/capture.h"
#include "runner/failure.h"
#include "runner/options.h"
#include "runner/platform.h"

// The failure notice:
//
//   (empty line)
//   thread '<case name>' (<thread id>) failed at <file>:<line>:<column>:
//   <message>
//   <backtrace, or on the run's first notice only the note on the switches>
//   <what the layers below added: add_to_failure_notice>

namespace runner {
namespace {

// For a user who has not read the README: the switches still off. (With
// backtraces on there is no note.)
std::string switches_note() {
  std::string note = "note: run with `";
  if (!diagnosis.tool_runs)
    note += std::string(variable::tool_runs) + "=1` to see the tool's runs, `";
  if (diagnosis.keep_homes == KeepHomes::none)
    note += std::string(variable::keep_homes) + "=failed` to keep the sandbox home, `";
  return note + std::string(variable::backtrace) + "=1` for a backtrace\n";
}

std::string format_stack_trace(std::span<void* const> frames) {
  std::string text = "stack backtrace:\n";
  const std::vector<std::string> lines = platform::describe_stack(frames);
  if (lines.empty())
    text += "   (no frames recorded)\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string number = std::to_string(i);
    text += std::string(number.size() < 4 ? 4 - number.size() : 0, ' ') + number + ": " + lines[i] +
            "\n";
  }
  return text;
}

std::string at(std::string_view file, std::uint_least32_t line, std::uint_least32_t column) {
  if (file.empty())
    return {};
  return " at " + std::string(file) + ":" + std::to_string(line) + ":" + std::to_string(column);
}

// Nothing when the body returned; else the notice from "failed" on, up to the
// note on the switches. What is not a Failure points at the case.
std::optional<std::string> call_body(const CaseDescriptor& c) {
  const bool traced = diagnosis.backtraces;
  std::string where = at(c.position.file, c.position.line, c.position.first_column);
  std::string message = "case has no body";
  std::string trace =
      traced ? "stack backtrace: not recorded for exceptions other than failed checks\n" : "";
  try {
    if (c.entry != nullptr) {
      c.entry();
      return std::nullopt;
    }
  } catch (Failure& failure) {
    where = at(failure.where().file_name(), failure.where().line(), failure.where().column());
    message = failure.take_message();
    trace = traced ? format_stack_trace(failure.stack_trace()) : "";
  } catch (const std::exception& e) {
    message = std::string("case threw an exception: ") + e.what();
  } catch (...) {
    message = "case threw an exception that is not a std::exception";
  }
  // Around the message, which a tool's flood of output can make long: no copy of it.
  message.insert(0, "failed" + where + ":\n");
  message += '\n';
  message += trace;
  return message;
}

// Writes and flushes `text` on `console`, one writer at a time.
void write_to_console(std::ostream& console, const std::string& text) {
  static std::mutex writer;
  const std::lock_guard lock(writer);
  console << text << std::flush;
}

struct CurrentCase {
  std::string_view name;
  ExecutionContext* context = nullptr;
  std::string notice_tail;
  std::string held_notes;
};
thread_local CurrentCase* current_case = nullptr;

}  // namespace

Failure::Failure(std::string message, std::source_location where) noexcept
    : message_(std::move(message)), where_(where) {
  // The trace starts at the check that raised the failure, not here.
  if (diagnosis.backtraces)
    frame_count_ = platform::capture_stack(frames_, 1);
}

void add_to_failure_notice(std::string_view text) {
  if (current_case != nullptr)
    current_case->notice_tail += text;
}

std::string_view current_case_name() noexcept {
  return current_case != nullptr ? current_case->name : std::string_view();
}

// From outside a case (the fixture's start-up clean-up) the line goes to
// standard error.
void note_on_console(std::string_view line) {
  if (current_case != nullptr && current_case->context->hold_notes) {
    current_case->held_notes.append(line) += '\n';
    return;
  }
  const CaptureScope uncaptured(nullptr);
  write_to_console(current_case != nullptr ? current_case->context->console : std::cerr,
                   std::string(line) + "\n");
}

CaseResult execute_case(const CaseDescriptor& descriptor, ExecutionContext& context) {
  platform::name_current_thread(descriptor.name);
  CaseResult result{&descriptor, Verdict::passed, {}, {}};
  CurrentCase running{descriptor.name, &context, {}, {}};
  std::optional<std::string> raised;
  {
    current_case = &running;
    const CaptureScope capture(context.capture ? &result.captured : nullptr);
    raised = call_body(descriptor);
    current_case = nullptr;
  }

  std::string notice;
  if (raised) {
    notice = std::move(*raised);
    notice.insert(0, "\nthread '" + std::string(descriptor.name) + "' (" +
                         std::to_string(platform::current_thread_id()) + ") ");
    if (!diagnosis.backtraces && !context.first_notice_given.exchange(true))
      notice += switches_note();
    notice += running.notice_tail;
  } else if (descriptor.should_fail) {
    notice = "note: case did not fail as expected\n";
  }
  if (context.capture && result.captured.empty())
    result.captured = std::move(notice);
  else if (context.capture)
    result.captured += notice;
  else if (!notice.empty())
    write_to_console(context.console, notice);
  result.verdict = raised.has_value() == descriptor.should_fail ? Verdict::passed : Verdict::failed;
  result.held_notes = std::move(running.held_notes);
  return result;
}

void write_held_notes(const std::string& notes, ExecutionContext& context) {
  if (!notes.empty())
    write_to_console(context.console, notes);
}

}  // namespace runner

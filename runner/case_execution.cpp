#include "runner/case_execution.h"

#include <exception>
#include <mutex>
#include <iostream>
#include <optional>
#include <span>
#include <streambuf>
#include <string>
#include <vector>

#include "runner/console.h"
#include "runner/failure.h"
#include "runner/options.h"
#include "runner/platform.h"

namespace runner {

// ---- Output capture ----

namespace {

thread_local std::string* capture_sink = nullptr;

// Makes `sink` the calling thread's capture sink for the scope's lifetime; a
// null sink leaves the thread's output uncaptured.
class CaptureScope {
 public:
  explicit CaptureScope(std::string* sink) : previous_(capture_sink) { capture_sink = sink; }
  ~CaptureScope() { capture_sink = previous_; }
  CaptureScope(const CaptureScope&) = delete;
  CaptureScope& operator=(const CaptureScope&) = delete;

 private:
  std::string* previous_;
};

// rdbuf() clears the stream's error state; a failed write must stay visible.
void swap_buffer(std::ostream& stream, std::streambuf* buffer) {
  const std::ios_base::iostate state = stream.rdstate();
  stream.rdbuf(buffer);
  stream.clear(state);
}

}  // namespace

// Routes one stream: the calling thread's sink when it has one, else the
// original buffer (serialised, so that threads without a sink may share it).
class OutputCapture::RoutingBuffer final : public std::streambuf {
 public:
  explicit RoutingBuffer(std::streambuf* original) : original_(original) {}

 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof()))
      return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
  }

  std::streamsize xsputn(const char* text, std::streamsize count) override {
    if (capture_sink != nullptr) {
      capture_sink->append(text, static_cast<std::size_t>(count));
      return count;
    }
    if (original_ == nullptr)
      return 0;  // the stream had no buffer: the write fails
    std::lock_guard lock(forward_lock_);
    return original_->sputn(text, count);
  }

  int sync() override {
    if (capture_sink != nullptr)
      return 0;
    if (original_ == nullptr)
      return -1;
    std::lock_guard lock(forward_lock_);
    return original_->pubsync();
  }

 private:
  std::streambuf* original_;
  std::mutex forward_lock_;
};

OutputCapture::OutputCapture()
    : routed_{{&std::cout, std::cout.rdbuf(), nullptr},
              {&std::cerr, std::cerr.rdbuf(), nullptr},
              {&std::clog, std::clog.rdbuf(), nullptr}} {
  for (Routed& r : routed_) {
    r.router = std::make_unique<RoutingBuffer>(r.original);
    swap_buffer(*r.stream, r.router.get());
  }
}

OutputCapture::~OutputCapture() {
  for (Routed& r : routed_) {
    r.stream->flush();
    swap_buffer(*r.stream, r.original);
  }
}

// ---- Backtraces ----

StackTrace detail::capture_stack_trace() noexcept {
  StackTrace trace;
  // Leaves out this function, so that the trace starts at the raise.
  trace.size = platform::capture_stack(trace.frames, 1);
  return trace;
}

namespace {

// "stack backtrace:" and one numbered line per frame, each ending in "\n".
std::string format_stack_trace(const StackTrace& trace) {
  std::string text = "stack backtrace:\n";
  const auto frames = std::span<void* const>(trace.frames).first(trace.size);
  const std::vector<std::string> lines = platform::describe_stack(frames);
  if (lines.empty())
    text += "   (no frames recorded)\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string number = std::to_string(i);
    text += std::string(number.size() < 4 ? 4 - number.size() : 0, ' ') + number + ": " + lines[i] +
            "\n";
  }
  return text;
}

// ---- The failure notice ----
//
//   (empty line)
//   thread '<case name>' (<thread id>) failed at <file>:<line>:<column>:
//   <message>
//   <backtrace, or on the run's first notice only the note on how to get one>
//   <what the layers below added for a failure: add_to_failure_notice>

// Names the switches that tell more, for a user who has not read the README.
const std::string switches_note = "note: run with `" + std::string(variable::tool_runs) +
                                  "=1` to see the tool's runs, `" +
                                  std::string(variable::keep_homes) +
                                  "=failed` to keep the sandbox home, `" +
                                  std::string(variable::backtrace) + "=1` for a backtrace\n";

// What ended a body early.
struct Raised {
  std::string message;
  std::string position;             // "file:line:column", or empty when there is none
  std::optional<StackTrace> trace;  // only a runner::Failure carries one
};

std::string position_text(std::string_view file, std::uint_least32_t line,
                          std::uint_least32_t column) {
  if (file.empty())
    return {};
  return std::string(file) + ":" + std::to_string(line) + ":" + std::to_string(column);
}

std::string case_position(const CaseDescriptor& c) {
  return position_text(c.position.file, c.position.line, c.position.first_column);
}

// Calls the body; nothing when it returned.
std::optional<Raised> call_body(const CaseDescriptor& c) {
  try {
    if (c.entry == nullptr)
      return Raised{"case has no body", case_position(c), std::nullopt};
    c.entry();
    return std::nullopt;
  } catch (const Failure& failure) {
    const auto& where = failure.where();
    return Raised{failure.message(), position_text(where.file_name(), where.line(), where.column()),
                  failure.stack_trace()};
  } catch (const std::exception& e) {
    return Raised{std::string("case threw an exception: ") + e.what(), case_position(c),
                  std::nullopt};
  } catch (...) {
    return Raised{"case threw an exception that is not a std::exception", case_position(c),
                  std::nullopt};
  }
}

// The backtrace or the note, each ending in a line break; may be empty.
std::string notice_trailer(const Raised& raised, ExecutionContext& context) {
  if (record_backtraces.load(std::memory_order_relaxed)) {
    return raised.trace ? format_stack_trace(*raised.trace)
                        : "stack backtrace: not recorded for exceptions other than failed checks\n";
  }
  return context.claim_first_notice() ? switches_note : std::string();
}

std::string failure_notice(std::string_view case_name, const Raised& raised,
                           std::string_view trailer) {
  std::string notice = "\nthread '";
  notice += case_name;
  notice += "' (" + std::to_string(platform::current_thread_id()) + ") failed";
  if (!raised.position.empty()) {
    notice += " at ";
    notice += raised.position;
  }
  notice += ":\n";
  notice += raised.message;
  notice += "\n";
  notice += trailer;
  return notice;
}

// ---- Running a case ----

// The case running on this thread, and what its failure notice is to end with.
struct CurrentCase {
  std::string_view name;
  ExecutionContext* context = nullptr;
  std::string notice_tail;
};
thread_local CurrentCase* current_case = nullptr;

}  // namespace

void add_to_failure_notice(std::string_view text) {
  if (current_case != nullptr)
    current_case->notice_tail += text;
}

std::string_view current_case_name() noexcept {
  return current_case != nullptr ? current_case->name : std::string_view();
}

// A case's line goes to its run's error stream; a line from outside a case to
// standard error.
void note_on_console(std::string_view line) {
  const std::string text = std::string(line) + "\n";
  const CaptureScope uncaptured(nullptr);
  if (current_case != nullptr) {
    current_case->context->write_to_console(text);
    return;
  }
  static std::mutex writer;
  const std::lock_guard lock(writer);
  std::cerr << text << std::flush;
}

void ExecutionContext::write_to_console(const std::string& text) {
  std::lock_guard lock(console_lock_);
  console_ << text << std::flush;
}

CaseResult execute_case(const CaseDescriptor& descriptor, ExecutionContext& context) {
  platform::name_current_thread(descriptor.name);
  CaseResult result{&descriptor, Verdict::passed, {}};
  CurrentCase running{descriptor.name, &context, {}};
  std::optional<Raised> raised;
  {
    current_case = &running;
    CaptureScope capture(context.capture() ? &result.captured : nullptr);
    raised = call_body(descriptor);
    current_case = nullptr;
  }

  std::string notice;
  if (raised) {
    notice = failure_notice(descriptor.name, *raised, notice_trailer(*raised, context)) +
             running.notice_tail;
  } else if (descriptor.should_fail) {
    notice = "note: case did not fail as expected\n";
  }
  if (!notice.empty()) {
    if (context.capture()) {
      result.captured += notice;
    } else {
      context.write_to_console(notice);
    }
  }
  result.verdict = raised.has_value() == descriptor.should_fail ? Verdict::passed : Verdict::failed;
  return result;
}

}  // namespace runner

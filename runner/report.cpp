/*
 * Writes the console report and the optional plain log as the scheduler tells of each case's
 * start, finish and slowness, then the closing summary. Passes and failures are kept as name and
 * captured output, in order of completion, and ignored cases only counted; summary uses them for
 * its output sections and counts, and uses the count given to header to work out how many cases
 * never started. Two fields track an unfinished console line: open_line_ for a pretty line begun
 * at a case's start and terse_row_open_ for a row of terse characters, so that a slow notice, a
 * note or the summary can end them first. Calls go header, then the per-case calls, then summary.
 */
#include "runner/report.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

namespace runner {
namespace {

// How each verdict is written, in the order of Verdict. The run's result is
// written as a case's is; the colours are green, red and yellow.
struct Words {
  std::string_view pretty, terse, log, color;
};
constexpr Words verdict_words[] = {
    {"ok", ".", "ok", "32"}, {"FAILED", "F", "failed", "31"}, {"ignored", "i", "ignored", "33"}};

const Words& words(Verdict verdict) {
  return verdict_words[static_cast<std::size_t>(verdict)];
}

std::string prefix(const CaseDescriptor& descriptor) {
  return "test " + std::string(descriptor.name) + " ... ";
}

}  // namespace

void Report::header(std::size_t selected) {
  selected_ = selected;
  out_ << "\nrunning " << selected << (selected == 1 ? " test\n" : " tests\n") << std::flush;
}

void Report::case_started(const CaseDescriptor& descriptor) {
  // When no line is begun here (several workers, or terse), open_line_ stays empty and
  // case_finished writes the whole line itself.
  if (!begins_lines_at_start())
    return;
  open_line_ = prefix(descriptor);
  out_ << open_line_ << std::flush;
}

void Report::case_finished(CaseResult result) {
  const CaseDescriptor& descriptor = *result.descriptor;
  // The log line is written before anything on the console, whatever the format, so the log
  // follows the order of completion.
  if (log_ != nullptr)
    *log_ << words(result.verdict).log << ' ' << descriptor.name << '\n';
  // Passes and failures keep their captured output for the summary's sections; it is moved, not
  // copied.
  if (result.verdict == Verdict::ignored)
    ++ignored_;
  else
    (result.verdict == Verdict::passed ? successes_ : failures_)
        .push_back({std::string(descriptor.name), std::move(result.captured)});

  // A terse case leaves one character and no line break, so the row stays open until end_row, a
  // slow notice or the summary ends it.
  if (style_.format == ReportFormat::terse) {
    write_result_word(result.verdict);
    terse_row_open_ = true;
  } else {
    if (open_line_.empty())
      out_ << prefix(descriptor);
    write_result_word(result.verdict);
    if (result.verdict == Verdict::ignored && !descriptor.ignore_message.empty())
      out_ << ", " << descriptor.ignore_message;
    out_ << '\n';
    // Clearing marks that no pretty line is open, which case_running_long relies on.
    open_line_.clear();
  }
  out_ << std::flush;
}

void Report::end_row() {
  if (terse_row_open_)
    out_ << '\n' << std::flush;
  terse_row_open_ = false;
}

void Report::case_running_long(const CaseDescriptor& descriptor, std::chrono::seconds after) {
  // The notice takes a line of its own; a line begun for the running case is
  // begun again below it.
  if (terse_row_open_ || !open_line_.empty())
    out_ << '\n';
  terse_row_open_ = false;
  out_ << "test " << descriptor.name << " has been running for over " << after.count()
       << " seconds\n"
       << open_line_ << std::flush;
}

void Report::summary(std::size_t filtered_out, std::chrono::duration<double> elapsed,
                     std::string_view cut_short) {
  if (terse_row_open_)
    out_ << '\n';
  if (style_.show_output)
    write_outputs("successes", successes_);
  if (any_failed())
    write_outputs("failures", failures_);
  if (!cut_short.empty()) {
    out_ << "\nrun " << cut_short;
    // Example: 10 selected, 3 passed, 1 failed, 2 ignored gives 4 not started. This subtraction is
    // unsigned, so it needs header's count to be at least the number of finished cases.
    const std::size_t not_started = selected_ - (successes_.size() + failures_.size() + ignored_);
    if (not_started > 0)
      out_ << "; " << not_started << (not_started == 1 ? " test" : " tests") << " not started";
    out_ << '\n';
  }

  std::ostringstream seconds;
  seconds << std::fixed << std::setprecision(2) << elapsed.count();
  // A run cut short is written as failed even when no case failed.
  const Words& result =
      words(any_failed() || !cut_short.empty() ? Verdict::failed : Verdict::passed);
  out_ << "\ntest result: " << colored(result.pretty, result.color) << ". " << successes_.size()
       << " passed; " << failures_.size() << " failed; " << ignored_ << " ignored; 0 measured; "
       << filtered_out << " filtered out; finished in " << seconds.str() << "s\n\n"
       << std::flush;
}

void Report::write_result_word(Verdict verdict) {
  const Words& w = words(verdict);
  out_ << colored(style_.format == ReportFormat::terse ? w.terse : w.pretty, w.color);
}

void Report::write_outputs(std::string_view title, const std::vector<Output>& outputs) {
  // Each section lists the captured output of every case that printed something, then repeats the
  // title with the names of all its cases, those without output included.
  out_ << '\n' << title << ":\n";
  const auto shown = [](const Output& output) { return !output.captured.empty(); };
  if (std::any_of(outputs.begin(), outputs.end(), shown))
    out_ << '\n';
  for (const Output& output : outputs) {
    if (shown(output))
      out_ << "---- " << output.name << " stdout ----\n" << output.captured << "\n";
  }

  std::vector<std::string_view> names;
  for (const Output& output : outputs)
    names.push_back(output.name);
  // The names are sorted, not in completion order; the views point into `outputs`, which outlives
  // this loop.
  std::sort(names.begin(), names.end());
  out_ << '\n' << title << ":\n";
  for (const std::string_view name : names)
    out_ << "    " << name << '\n';
}

std::string Report::colored(std::string_view text, std::string_view color) const {
  // With colour on, the text is wrapped in an ANSI escape, e.g. "\x1b[31mFAILED\x1b[0m".
  if (!style_.color)
    return std::string(text);
  return "\x1b[" + std::string(color) + "m" + std::string(text) + "\x1b[0m";
}

}  // namespace runner

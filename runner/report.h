// The report on standard output, pretty (one line per case) or terse (one
// character per case):
//
//   (empty line)
//   running N tests
//   test NAME ... ok                          one per case
//   successes: ...                            with --show-output
//   failures: ...                             when a case failed
//   (empty line)
//   run interrupted by SIGINT; N tests not started   when the run was cut short
//   (empty line)
//   test result: ok. P passed; F failed; I ignored; 0 measured; X filtered out; finished in S.SSs
//   (empty line)
//
// And the plain log that --logfile asks for: one "ok NAME", "failed NAME" or
// "ignored NAME" line per case, in order of completion.
#pragma once

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "runner/case_execution.h"
#include "runner/options.h"

namespace runner {

struct ReportStyle {
  ReportFormat format = ReportFormat::pretty;
  bool color = false;
  bool show_output = false;
  // With one worker a pretty line is begun when its case starts.
  bool one_worker = true;
};

class Report {
 public:
  // `log`, where there is one, receives the plain log.
  Report(std::ostream& out, ReportStyle style, std::ostream* log = nullptr)
      : out_(out), style_(style), log_(log) {}

  // Whether a pretty line is begun when its case starts (one worker), to be
  // ended when it finishes.
  bool begins_lines_at_start() const {
    return style_.format == ReportFormat::pretty && style_.one_worker;
  }
  // Whether a line of the report stays open while a case runs: a pretty line
  // begun at its start, or a terse row.
  bool keeps_a_line_open() const {
    return begins_lines_at_start() || style_.format == ReportFormat::terse;
  }
  // Ends a terse row, so that what the console shows next starts a line of its own.
  void end_row();

  void header(std::size_t selected);
  void case_started(const CaseDescriptor& descriptor);
  // Takes the case's captured output over: a long one is not copied.
  void case_finished(CaseResult result);
  void case_running_long(const CaseDescriptor& descriptor, std::chrono::seconds after);
  // The output sections and the summary line; ends with a flush. A run cut
  // short says by what (`cut_short`, "interrupted by SIGINT") and fails.
  void summary(std::size_t filtered_out, std::chrono::duration<double> elapsed,
               std::string_view cut_short = {});

  bool any_failed() const { return !failures_.empty(); }

 private:
  struct Output {
    std::string name;
    std::string captured;
  };

  void write_result_word(Verdict verdict);
  void write_outputs(std::string_view title, const std::vector<Output>& outputs);
  std::string colored(std::string_view text, std::string_view color) const;

  std::ostream& out_;
  const ReportStyle style_;
  std::ostream* const log_;
  std::size_t selected_ = 0;
  std::size_t ignored_ = 0;
  std::vector<Output> successes_;  // in order of completion
  std::vector<Output> failures_;   // in order of completion
  std::string open_line_;          // a pretty line begun but not ended
  bool terse_row_open_ = false;
};

}  // namespace runner

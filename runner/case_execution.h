// Running one case body on the calling worker thread: naming the thread,
// capturing its output, catching its failure and writing the failure notice.
#pragma once

#include <atomic>
#include <ostream>
#include <string>

#include "runner/case.h"

namespace runner {

enum class Verdict { passed, failed, ignored };

struct CaseResult {
  const CaseDescriptor* descriptor = nullptr;
  Verdict verdict = Verdict::passed;
  std::string captured;    // empty without capture
  std::string held_notes;  // the case's notes, when the context holds them back
};

// What the cases of one run share. Workers use it concurrently.
struct ExecutionContext {
  const bool capture;
  std::ostream& console;  // the failure notices of uncaptured cases, and the notes
  // The report keeps a line open while a case runs (Report::keeps_a_line_open):
  // the case's notes wait until that line has ended, so that none splits it.
  const bool hold_notes = false;
  std::atomic<bool> first_notice_given{false};
};

CaseResult execute_case(const CaseDescriptor& descriptor, ExecutionContext& context);

// Writes the notes a case held back (CaseResult::held_notes); call it once the
// case's report line has ended.
void write_held_notes(const std::string& notes, ExecutionContext& context);

}  // namespace runner

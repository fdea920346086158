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
  std::string captured;  // empty without capture
};

// What the cases of one run share. Workers use it concurrently.
struct ExecutionContext {
  const bool capture;
  std::ostream& console;  // the failure notices of uncaptured cases, and the notes
  std::atomic<bool> first_notice_given{false};
};

CaseResult execute_case(const CaseDescriptor& descriptor, ExecutionContext& context);

}  // namespace runner

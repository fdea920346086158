// Running one case body on the calling worker thread: naming the thread,
// capturing its output, catching its failure and writing the failure notice.
#pragma once

#include <atomic>
#include <mutex>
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
class ExecutionContext {
 public:
  // `console` receives the failure notices of uncaptured cases and the notes.
  ExecutionContext(bool capture, std::ostream& console) : capture_(capture), console_(console) {}

  bool capture() const { return capture_; }
  // True for the first caller of the run only.
  bool claim_first_notice() { return !first_notice_given_.exchange(true); }
  // Writes and flushes `text` on the console, one writer at a time.
  void write_to_console(const std::string& text) {
    std::lock_guard lock(console_lock_);
    console_ << text << std::flush;
  }

 private:
  const bool capture_;
  std::atomic<bool> first_notice_given_{false};
  std::mutex console_lock_;
  std::ostream& console_;
};

CaseResult execute_case(const CaseDescriptor& descriptor, ExecutionContext& context);

}  // namespace runner

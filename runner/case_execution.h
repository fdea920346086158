// Running one case body on the calling worker thread: naming the thread,
// capturing its output, catching its failure and writing the failure notice.
#pragma once

#include <atomic>
#include <iosfwd>
#include <memory>
#include <mutex>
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
  // `console` receives failure notices of uncaptured cases.
  ExecutionContext(bool capture, std::ostream& console) : capture_(capture), console_(console) {}

  bool capture() const { return capture_; }
  // True for the first caller of the run only.
  bool claim_first_notice() { return !first_notice_given_.exchange(true); }
  // Writes and flushes `text` on the console, one writer at a time.
  void write_to_console(const std::string& text);

 private:
  const bool capture_;
  std::atomic<bool> first_notice_given_{false};
  std::mutex console_lock_;
  std::ostream& console_;
};

// Runs the case's body on the calling thread and judges it.
CaseResult execute_case(const CaseDescriptor& descriptor, ExecutionContext& context);

// While it lives, std::cout, std::cerr and std::clog send what a case writes to
// that case's captured output, and everything else to the original stream.
// Create it before the first worker starts and end it after the last one was
// joined.
class OutputCapture {
 public:
  OutputCapture();
  ~OutputCapture();
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

 private:
  class RoutingBuffer;
  struct Routed {
    std::ostream* stream;
    std::streambuf* original;
    std::unique_ptr<RoutingBuffer> router;
  };
  Routed routed_[3];
};

}  // namespace runner

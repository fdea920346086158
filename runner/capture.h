// Output capture: what a case writes to std::cout, std::cerr and std::clog
// goes to that case's text, and everything else to the original streams.
#pragma once

#include <memory>
#include <ostream>
#include <string>

namespace runner {

// While it lives, the three streams write to the calling thread's sink where
// it has one. Create it before the first worker starts and end it after the
// last one was joined.
class OutputCapture {
 public:
  OutputCapture();
  ~OutputCapture();

 private:
  class RoutingBuffer;
  struct Routed {
    std::ostream* stream;
    std::streambuf* original;
    std::unique_ptr<RoutingBuffer> router;
  };
  Routed routed_[3];
};

// Makes `sink` the calling thread's sink for the scope's lifetime; a null sink
// leaves the thread's output uncaptured.
class CaptureScope {
 public:
  explicit CaptureScope(std::string* sink);
  ~CaptureScope();
  CaptureScope(const CaptureScope&) = delete;
  CaptureScope& operator=(const CaptureScope&) = delete;

 private:
  std::string* previous_;
};

}  // namespace runner

#include "runner/capture.h"

#include <iostream>
#include <mutex>
#include <streambuf>

namespace runner {
namespace {

thread_local std::string* capture_sink = nullptr;

// rdbuf() clears the stream's error state; a failed write must stay visible.
void swap_buffer(std::ostream& stream, std::streambuf* buffer) {
  const std::ios_base::iostate state = stream.rdstate();
  stream.rdbuf(buffer);
  stream.clear(state);
}

}  // namespace

CaptureScope::CaptureScope(std::string* sink) : previous_(capture_sink) {
  capture_sink = sink;
}

CaptureScope::~CaptureScope() {
  capture_sink = previous_;
}

// Writes go to the calling thread's sink, else to the original buffer,
// serialised so that threads without a sink may share it.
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

}  // namespace runner

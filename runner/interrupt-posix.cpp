// Signals reach a handler that only writes the signal's number into a pipe (or,
// for a second request, restores the default action and raises the signal
// again). A watcher thread reads the pipe and requests the stop.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "runner/interrupt.h"
#include "runner/stop.h"

namespace runner {
namespace {

constexpr std::array<int, 3> watched_signals{SIGINT, SIGTERM, SIGHUP};

// What the handler reads: plain values, set before the handler is installed.
int request_pipe = -1;  // the pipe's write end
std::atomic<int> first_request{0};
static_assert(std::atomic<int>::is_always_lock_free);

// The only async-signal-safe work: a compare-and-swap, write, sigaction, raise.
extern "C" void on_request(int signal_number) {
  const int saved_errno = errno;
  int none = 0;
  if (first_request.compare_exchange_strong(none, signal_number)) {
    const auto byte = static_cast<unsigned char>(signal_number);
    [[maybe_unused]] const auto written = ::write(request_pipe, &byte, 1);
  } else {
    // A second request: the process ends by it as soon as the handler returns
    // (the signal is blocked until then).
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(signal_number, &default_action, nullptr);
    ::raise(signal_number);
  }
  errno = saved_errno;
}

const char* cause_of(int signal_number) {
  switch (signal_number) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
  }
  return "a signal";
}

void set_action(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  // Restarted system calls, and no handler interrupted by another request.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int s : watched_signals)
    sigaddset(&action.sa_mask, s);
  if (::sigaction(signal_number, &action, nullptr) != 0)
    throw std::system_error(errno, std::system_category(), "cannot install a signal handler");
}

}  // namespace

struct InterruptWatch::Watcher {
  int read_end = -1;
  std::jthread thread;

  // Puts the default actions back, so that a request from now on ends the
  // process, then ends the thread with a zero byte after any request that
  // came before.
  void stop() {
    if (!thread.joinable())
      return;
    for (const int s : watched_signals)
      ::signal(s, SIG_DFL);
    const unsigned char quit = 0;
    while (::write(request_pipe, &quit, 1) < 0 && errno == EINTR) {
    }
    thread.join();
  }

  void close_pipe() noexcept {
    ::close(read_end);
    ::close(request_pipe);
    request_pipe = -1;
  }
};

InterruptWatch::InterruptWatch() : watcher_(std::make_unique<Watcher>()) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0)
    throw std::system_error(errno, std::system_category(), "cannot make the interrupt pipe");
  watcher_->read_end = ends[0];
  request_pipe = ends[1];
  try {
    // A request that comes before the thread runs waits in the pipe.
    for (const int s : watched_signals)
      set_action(s, &on_request);
    watcher_->thread = std::jthread([read_end = ends[0]] {
      for (;;) {
        unsigned char byte = 0;
        const ssize_t count = ::read(read_end, &byte, 1);
        if (count < 0 && errno == EINTR)
          continue;
        if (count <= 0 || byte == 0)
          return;
        request_stop(cause_of(byte));
      }
    });
  } catch (...) {
    for (const int s : watched_signals)
      ::signal(s, SIG_DFL);
    watcher_->close_pipe();
    throw;
  }
}

InterruptWatch::~InterruptWatch() {
  watcher_->stop();
  watcher_->close_pipe();
}

void InterruptWatch::end_interrupted() {
  const int signal_number = first_request.load();
  if (signal_number == 0)
    std::_Exit(101);  // stopped by no signal: not reached from run_main
  watcher_->stop();   // the default actions are back
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal_number);
  std::_Exit(128 + signal_number);  // not reached: the signal ends the process
}

}  // namespace runner

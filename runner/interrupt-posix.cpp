// The requests are blocked in every thread from the start, and a thread of the
// watch's own takes them with sigwaitinfo. So no handler runs in signal
// context, and no pipe or descriptor is there for the watch's end to close
// under a late signal; a second request is taken only once the first one's
// stop has ended the running tools. (A handler could have killed the live
// groups too, kill being async-signal-safe, but would have had to share them
// with the threads that start and reap the tools, and the stop's callbacks
// already know them.)
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "runner/interrupt.h"
#include "runner/platform.h"
#include "runner/stop.h"

namespace runner {
namespace {

// The requests, each with its name in the report.
struct Request {
  int signal_number;
  const char* cause;
};
constexpr std::array<Request, 4> requests{
    {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"}}};

// Ends the process by the signal at its default action (no handler is ever
// installed for a request, and an ignored one is never watched).
[[noreturn]] void end_by(int signal_number) {
  ::raise(signal_number);  // pending while it is blocked in this thread
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  std::_Exit(128 + signal_number);  // not reached: the signal ends the process
}

}  // namespace

struct InterruptWatch::Watcher {
  sigset_t watched;
  int wake = 0;   // a watched signal, which stop() sends the thread from this process
  int first = 0;  // the first request's signal; read once the thread has ended
  std::atomic<bool> ending{false};
  std::thread thread;

  void watch() {
    for (;;) {
      siginfo_t info{};
      const int signal_number = ::sigwaitinfo(&watched, &info);
      if (signal_number < 0)
        continue;  // EINTR
      if (ending.load() && info.si_pid == ::getpid())
        return;  // from stop(): the watch ends
      if (first == 0) {
        first = signal_number;
        for (const Request& r : requests) {
          if (r.signal_number == signal_number)
            request_stop(r.cause);
        }
        if (signal_number != SIGQUIT)
          continue;
      }
      platform::end_child_processes();
      end_by(signal_number);
    }
  }

  void stop() {
    if (!thread.joinable())
      return;
    ending = true;
    ::pthread_kill(thread.native_handle(), wake);
    thread.join();
  }
};

InterruptWatch::InterruptWatch() : watcher_(std::make_unique<Watcher>()) {
  sigemptyset(&watcher_->watched);
  for (const Request& r : requests) {
    struct sigaction action {};
    if (::sigaction(r.signal_number, nullptr, &action) == 0 && action.sa_handler != SIG_IGN) {
      sigaddset(&watcher_->watched, r.signal_number);
      watcher_->wake = r.signal_number;
    }
  }
  if (watcher_->wake == 0)
    return;  // every request is ignored: nothing to watch
  ::pthread_sigmask(SIG_BLOCK, &watcher_->watched, nullptr);
  try {
    watcher_->thread = std::thread([watcher = watcher_.get()] { watcher->watch(); });
  } catch (const std::system_error& error) {
    ::pthread_sigmask(SIG_UNBLOCK, &watcher_->watched, nullptr);
    throw std::system_error(error.code(), "cannot start the thread that watches for interrupts");
  }
}

InterruptWatch::~InterruptWatch() {
  watcher_->stop();
}

void InterruptWatch::end_interrupted() {
  watcher_->stop();
  end_by(watcher_->first);
}

}  // namespace runner

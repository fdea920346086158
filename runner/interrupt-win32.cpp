// Console events reach a handler on a thread that Windows starts for each one.
// The handler only sets an event; a watcher thread waits for it and requests
// the stop. For a closing console Windows ends the process as soon as the
// handler returns (or after its own timeout), so that handler waits instead.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "runner/interrupt.h"
#include "runner/stop.h"

namespace runner {
namespace {

constexpr DWORD no_event = ~DWORD{0};

// What the handler reads: set before the handler is installed.
HANDLE request_event = nullptr;  // manual reset: set by the first request, or to end the watch
std::atomic<DWORD> first_request{no_event};
std::atomic<ULONGLONG> first_request_at{0};

const char* cause_of(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      return "Ctrl-C";
    case CTRL_BREAK_EVENT:
      return "Ctrl-Break";
    case CTRL_CLOSE_EVENT:
      return "the console closing";
    case CTRL_LOGOFF_EVENT:
      return "a logoff";
    case CTRL_SHUTDOWN_EVENT:
      return "a shutdown";
  }
  return "a console event";
}

BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT &&
      event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT)
    return FALSE;
  DWORD none = no_event;
  if (first_request.compare_exchange_strong(none, event)) {
    first_request_at = GetTickCount64();
    SetEvent(request_event);
  } else if (none != event || GetTickCount64() - first_request_at.load() > 500) {
    // A second request ends the process at once; the job objects of the tool
    // runs end their children with it. The same event again within half a
    // second is the first one delivered twice, as Wine sometimes does.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  }
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    // Windows ends the process when this returns: hold it until the run has
    // cleaned up and ended the process itself, or Windows' timeout has passed.
    Sleep(INFINITE);
  }
  return TRUE;
}

}  // namespace

struct InterruptWatch::Watcher {
  std::jthread thread;

  // No request is taken from now on; the thread wakes and ends.
  void stop() {
    if (!thread.joinable())
      return;
    SetConsoleCtrlHandler(&on_console_event, FALSE);
    SetEvent(request_event);
    thread.join();
  }
};

InterruptWatch::InterruptWatch() : watcher_(std::make_unique<Watcher>()) {
  request_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (request_event == nullptr)
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "cannot make the interrupt event");
  try {
    watcher_->thread = std::jthread([] {
      WaitForSingleObject(request_event, INFINITE);
      const DWORD event = first_request.load();
      if (event != no_event)
        request_stop(cause_of(event));
    });
  } catch (...) {
    CloseHandle(request_event);
    throw;
  }
  if (!SetConsoleCtrlHandler(&on_console_event, TRUE)) {
    const auto error = static_cast<int>(GetLastError());
    watcher_->stop();
    CloseHandle(request_event);
    throw std::system_error(error, std::system_category(), "cannot watch console events");
  }
}

InterruptWatch::~InterruptWatch() {
  watcher_->stop();
  CloseHandle(request_event);
}

void InterruptWatch::end_interrupted() {
  watcher_->stop();
  std::fflush(nullptr);
  ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

}  // namespace runner

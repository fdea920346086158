// Console events reach a handler on a thread that Windows starts for each one,
// an ordinary thread: the handler requests the stop itself. All it keeps is
// one atomic, which holds the first event and its time together, so that a
// duplicate event on another handler thread never sees the one without the
// other; and the stop it calls is never destroyed, so a late handler call finds
// nothing torn down. For a closing console Windows ends the process as soon as
// the handler returns (or after its own timeout), so that handler waits instead.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <system_error>

#include "runner/interrupt.h"
#include "runner/stop.h"

namespace runner {
namespace {

// The first request: its time in milliseconds above the low byte, the event
// plus one in the low byte; 0 while none came.
std::atomic<std::uint64_t> first_request{0};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

// The events that ask for a stop, each with its name in the report.
struct Request {
  DWORD event;
  const char* cause;
};
constexpr Request requests[] = {{CTRL_C_EVENT, "Ctrl-C"},
                                {CTRL_BREAK_EVENT, "Ctrl-Break"},
                                {CTRL_CLOSE_EVENT, "the console closing"},
                                {CTRL_LOGOFF_EVENT, "a logoff"},
                                {CTRL_SHUTDOWN_EVENT, "a shutdown"}};

BOOL WINAPI on_console_event(DWORD event) {
  const auto request = std::find_if(std::begin(requests), std::end(requests),
                                    [&](const Request& r) { return r.event == event; });
  if (request == std::end(requests))
    return FALSE;
  const std::uint64_t now = GetTickCount64();
  std::uint64_t first = 0;
  if (first_request.compare_exchange_strong(first, now << 8 | (event + 1))) {
    request_stop(request->cause);
  } else if ((first & 0xff) != event + 1 || now - (first >> 8) > 500) {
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

struct InterruptWatch::Watcher {};

InterruptWatch::InterruptWatch() {
  if (!SetConsoleCtrlHandler(&on_console_event, TRUE))
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "cannot watch console events");
}

InterruptWatch::~InterruptWatch() {
  SetConsoleCtrlHandler(&on_console_event, FALSE);
}

void InterruptWatch::end_interrupted() {
  SetConsoleCtrlHandler(&on_console_event, FALSE);
  std::fflush(nullptr);
  ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

}  // namespace runner

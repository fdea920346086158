#include "tests/driver/test_support.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
// clang-format off: tlhelp32.h needs windows.h first
#include <tlhelp32.h>
// clang-format on
#else
#include <sys/wait.h>

#include <cerrno>
#endif

#include <filesystem>
#include <iterator>

#include "runner/platform.h"
#include "tests/support/environment.h"

namespace driver_test {
namespace {

class InheritedEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    // As the Suite is set up: a child subreaper on Linux, whose tools' orphans
    // come back to it.
    runner::platform::prepare_process();
    test_support::set_variable(inherited_name, inherited_value);
    test_support::set_variable("KIV_SESSION_ID", outer_session_id);
  }
};

const auto* const registered = testing::AddGlobalTestEnvironment(new InheritedEnvironment);

}  // namespace

#ifdef _WIN32

std::size_t open_fd_count() {
  DWORD count = 0;
  ::GetProcessHandleCount(::GetCurrentProcess(), &count);
  return count;
}

namespace {

// Whether the process started no earlier than this one. One that names this
// process's ID as its parent but started before it is the child of an earlier
// holder of that ID: IDs are handed out again, and under Wine explorer.exe
// outlives the process that started it, whose ID a test process can get.
bool started_since_this_process(DWORD id) {
  const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (process == nullptr)
    return ::GetLastError() != ERROR_INVALID_PARAMETER;  // gone, or cannot tell: assume the worst
  FILETIME created, self_created, unused;
  const bool known =
      ::GetProcessTimes(process, &created, &unused, &unused, &unused) &&
      ::GetProcessTimes(::GetCurrentProcess(), &self_created, &unused, &unused, &unused);
  ::CloseHandle(process);
  return !known || ::CompareFileTime(&created, &self_created) >= 0;
}

}  // namespace

bool has_child_process() {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE)
    return true;  // cannot tell: assume the worst
  const DWORD self = ::GetCurrentProcessId();
  bool found = false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more && !found;
       more = ::Process32NextW(snapshot, &entry)) {
    found = entry.th32ParentProcessID == self && entry.th32ProcessID != self &&
            started_since_this_process(entry.th32ProcessID);
  }
  ::CloseHandle(snapshot);
  return found;
}

#else

std::size_t open_fd_count() {
  const std::filesystem::directory_iterator fds("/proc/self/fd");
  return static_cast<std::size_t>(std::distance(begin(fds), end(fds)));
}

bool has_child_process() {
  int status = 0;
  return !(::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD);
}

#endif

std::string echo_report(const EchoRun& run) {
  std::string report = "argc=" + std::to_string(run.args.size()) + "\n";
  for (const auto& arg : run.args)
    report += "arg=" + arg + "\n";
  report += "HOME=" + run.home + "\n";
  report += "USERPROFILE=" + run.userprofile + "\n";
  report += "RUZ_HOME=" + run.ruz_home + "\n";
  report += "KIV_SESSION_ID=" + run.session_id + "\n";
  report += std::string(inherited_name) + "=" + inherited_value + "\n";
  report += "stdin=" + run.input;
  return report;
}

}  // namespace driver_test

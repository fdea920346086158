// A Suite that dies hard (TerminateProcess, a crash) leaves no tool process
// behind, nor anything the tool started: each tool runs in a job that dies with
// the Suite's last handle to it. The same job ends a daemon that a tool starts.
#include <windows.h>
// clang-format off: tlhelp32.h needs windows.h first
#include <tlhelp32.h>
// clang-format on

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "driver/process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_tool.h"

namespace {

// How many running processes have this executable file name.
int processes_named(const std::wstring& name) {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE)
    return -1;
  int count = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry)) {
    count += ::CompareStringOrdinal(entry.szExeFile, -1, name.c_str(), -1, TRUE) == CSTR_EQUAL;
  }
  ::CloseHandle(snapshot);
  return count;
}

// How many processes with this name are left once those ended a moment ago
// are gone: a job's processes end soon after the job does. The bound is
// generous, and shorter than the minute that the tools hang if not killed.
int processes_left_named(const std::wstring& name) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(50);
  int left = processes_named(name);
  while (left != 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    left = processes_named(name);
  }
  return left;
}

// A process this test started, ended and closed on the way out whatever happens.
class StartedProcess {
 public:
  explicit StartedProcess(std::wstring line) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                         nullptr, &startup, &info)) {
      ::CloseHandle(info.hThread);
      handle_ = info.hProcess;
    }
  }
  ~StartedProcess() {
    if (handle_ != nullptr) {
      ::TerminateProcess(handle_, 1);
      ::CloseHandle(handle_);
    }
  }
  StartedProcess(const StartedProcess&) = delete;
  StartedProcess& operator=(const StartedProcess&) = delete;

  HANDLE handle() const noexcept { return handle_; }

 private:
  HANDLE handle_ = nullptr;
};

std::wstring quoted(const std::filesystem::path& path) {
  return L"\"" + path.native() + L"\"";
}

TEST(HardKill, ASuiteThatDiesLeavesNoToolProcessNorWhatItStarted) {
  const test_support::ScratchDir scratch("driver_hard_kill_");
  // A copy of the stub tool under a name of its own marks the tool and its copy
  // in the process list.
  const std::wstring marker =
      L"hard_kill_tool_" + std::to_wstring(::GetCurrentProcessId()) + L".exe";
  const std::filesystem::path tool = scratch.path() / marker;
  std::filesystem::copy_file(STUB_TOOL, tool);

  {
    StartedProcess parent(quoted(PARENT_TOOL) + L" " + quoted(tool) + L" " +
                          quoted(scratch.path()));
    ASSERT_NE(parent.handle(), nullptr) << "cannot start " << PARENT_TOOL;
    // Generous: the parent ends itself as soon as the tool's copy is up.
    ASSERT_EQ(::WaitForSingleObject(parent.handle(), 120'000), WAIT_OBJECT_0);
    DWORD code = 0;
    ::GetExitCodeProcess(parent.handle(), &code);
    ASSERT_EQ(static_cast<std::int32_t>(code), test_tool::abnormal_exit_code)
        << "the tool and its copy never came up";
  }

  EXPECT_EQ(processes_left_named(marker), 0);
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "outlived"));
}

// A tool that starts a daemon (detached, in a process group of its own, with
// none of the tool's standard streams) and exits at once: the daemon is still
// in the tool's job, which ends it as soon as the tool has exited. (Whether
// the run says so, ended_leftovers, Wine's job lists cannot show.)
TEST(ToolJob, ADaemonThatTheToolStartsEndsWithTheTool) {
  const test_support::ScratchDir scratch("driver_daemon_");
  const std::wstring marker = L"daemon_tool_" + std::to_wstring(::GetCurrentProcessId()) + L".exe";
  const std::filesystem::path tool = scratch.path() / marker;
  std::filesystem::copy_file(STUB_TOOL, tool);

  driver::Child child = driver::spawn(
      driver::Command(tool).env("HOME", driver::path_text(scratch.path())).arg("daemon"));
  const driver::ProcessOutput output = child.wait_with_output();
  EXPECT_EQ(output.exit_code, 0);

  EXPECT_EQ(processes_left_named(marker), 0);
}

}  // namespace

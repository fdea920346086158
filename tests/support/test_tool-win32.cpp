/*
 * Implements the test tool's process helpers for Windows: standard streams switch to binary mode,
 * arguments are reparsed from the UTF-16 command line, and copies start through CreateProcessW
 * from the module's own path.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// clang-format off: shellapi.h needs windows.h first
#include <shellapi.h>
// clang-format on

#include <cstdio>
#include <cstdlib>

#include "tests/support/test_tool.h"
#include "text/utf16.h"

namespace test_tool {

using text::utf16::narrow;
using text::utf16::widen;

void use_binary_standard_streams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

std::vector<std::string> arguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  for (int i = 1; i < count; ++i)
    args.push_back(narrow(wide[i]));
  ::LocalFree(wide);
  return args;
}

bool start_copy(const std::string& argument, CopyStart how) {
  std::wstring self(MAX_PATH, L'\0');
  // GetModuleFileNameW truncates a path that does not fit and returns the full buffer size, so the
  // buffer doubles from MAX_PATH until the length is strictly smaller; zero means failure.
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (length == 0)
      return false;
    if (length < self.size()) {
      self.resize(length);
      break;
    }
    self.resize(self.size() * 2);
  }
  // The path is quoted so spaces in it survive; the argument is one word and goes unquoted.
  std::wstring line = L"\"" + self + L"\" " + widen(argument);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  const bool shares = how != CopyStart::daemon;
  if (shares) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  }
  // Escaped and daemon copies get a process group of their own; only the daemon leaves the
  // console, and it inherits no handles since shares is false.
  const DWORD flags = how == CopyStart::beside    ? CREATE_NO_WINDOW
                      : how == CopyStart::escaped ? CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP
                                                  : DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, shares, flags, nullptr,
                        nullptr, &startup, &info)) {
    return false;
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return true;
}

void die_abnormally() {
  std::fflush(nullptr);
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(abnormal_exit_code));
  std::abort();
}

}  // namespace test_tool

// `broken_stdout <program> [args...]` runs the program with standard output on
// a pipe whose reader is gone, so that every write there fails (on POSIX a
// program that keeps SIGPIPE's default action dies at the first one instead),
// and the other two streams shared. Exits as the program does.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <initializer_list>

int main([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
#ifdef _WIN32
  // The program's command line is ours without our own name: the first word,
  // quoted or not, and the blanks after it.
  wchar_t* rest = ::GetCommandLineW();
  const bool quoted = *rest == L'"';
  for (rest += quoted;
       *rest != L'\0' && (quoted ? *rest != L'"' : *rest != L' ' && *rest != L'\t');)
    ++rest;
  for (rest += quoted && *rest == L'"'; *rest == L' ' || *rest == L'\t';)
    ++rest;
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inherited, 0))
    return 125;
  ::CloseHandle(read_end);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write_end;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  for (const HANDLE shared : {startup.hStdInput, startup.hStdError})
    ::SetHandleInformation(shared, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(nullptr, rest, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &info))
    return 126;
  ::CloseHandle(write_end);
  ::CloseHandle(info.hThread);
  DWORD code = 0;
  ::WaitForSingleObject(info.hProcess, INFINITE);
  ::GetExitCodeProcess(info.hProcess, &code);
  return static_cast<int>(code);
#else
  int ends[2];
  if (argc < 2 || ::pipe(ends) != 0 || ::dup2(ends[1], STDOUT_FILENO) < 0)
    return 125;
  ::close(ends[0]);
  ::close(ends[1]);
  ::execv(argv[1], argv + 1);
  std::perror(argv[1]);
  return 126;
#endif
}

// `answer_host <way> <program> [args...]` runs the program with its standard
// output on a pipe, and its standard input and error shared, playing a host
// that takes the program's answer in one of these ways:
//   broken  the reader is gone before the program starts, so that every write
//           fails (on POSIX a program that keeps SIGPIPE's default action dies
//           at the first one instead);
//   never   the answer is never read: the pipe is closed unread once the
//           program has ended;
//   late    the answer is read only once the program has ended, and passed on
//           to this program's standard output.
// A program still running after 60 s has hung: it is killed, and answer_host
// exits with 124. Otherwise it exits as the program does.
#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <thread>

namespace {

enum class Way { broken, never, late };

constexpr auto hang_bound = std::chrono::seconds(60);
constexpr int hung_status = 124;

bool parse_way(const char* word, Way& way) {
  for (auto [name, value] : {std::pair{"broken", Way::broken}, std::pair{"never", Way::never},
                             std::pair{"late", Way::late}}) {
    if (std::strcmp(word, name) == 0) {
      way = value;
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  Way way{};
  if (argc < 3 || !parse_way(argv[1], way)) {
    std::fputs("usage: answer_host broken|never|late <program> [args...]\n", stderr);
    return 125;
  }
#ifdef _WIN32
  // The program's command line is ours without our own name and the way: the
  // first two words, quoted or not, and the blanks after each.
  wchar_t* rest = ::GetCommandLineW();
  for (int word = 0; word < 2; ++word) {
    const bool quoted = *rest == L'"';
    for (rest += quoted;
         *rest != L'\0' && (quoted ? *rest != L'"' : *rest != L' ' && *rest != L'\t');)
      ++rest;
    for (rest += quoted && *rest == L'"'; *rest == L' ' || *rest == L'\t';)
      ++rest;
  }
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inherited, 0))
    return 125;
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  if (way == Way::broken)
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
  const auto bound = static_cast<DWORD>(std::chrono::milliseconds(hang_bound).count());
  if (::WaitForSingleObject(info.hProcess, bound) != WAIT_OBJECT_0) {
    ::TerminateProcess(info.hProcess, 1);
    ::WaitForSingleObject(info.hProcess, INFINITE);
    return hung_status;
  }
  if (way == Way::late) {
    char buffer[65536];
    DWORD got = 0;
    DWORD put = 0;
    while (::ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0)
      ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), buffer, got, &put, nullptr);
  }
  DWORD code = 0;
  ::GetExitCodeProcess(info.hProcess, &code);
  return static_cast<int>(code);
#else
  int ends[2];
  if (::pipe(ends) != 0)
    return 125;
  if (way == Way::broken)
    ::close(ends[0]);
  const pid_t child = ::fork();
  if (child < 0)
    return 125;
  if (child == 0) {
    if (::dup2(ends[1], STDOUT_FILENO) < 0)
      ::_exit(125);
    ::close(ends[1]);
    if (way != Way::broken)
      ::close(ends[0]);
    ::execv(argv[2], argv + 2);
    std::perror(argv[2]);
    ::_exit(126);
  }
  ::close(ends[1]);
  int status = 0;
  const auto give_up = std::chrono::steady_clock::now() + hang_bound;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= give_up) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return hung_status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (way == Way::late) {
    char buffer[65536];
    ssize_t got = 0;
    while ((got = ::read(ends[0], buffer, sizeof buffer)) > 0)
      std::fwrite(buffer, 1, static_cast<size_t>(got), stdout);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#endif
}

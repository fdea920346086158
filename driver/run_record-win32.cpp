// The record on Windows: cmd.exe quoting, NTSTATUS names, a replay script for
// cmd.exe.
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "driver/path_text.h"
#include "driver/run_record.h"

namespace driver {
namespace {

// The crash statuses a tool is likely to end with.
struct Status {
  std::uint32_t code;
  const char* name;
};
constexpr Status known_statuses[] = {
    {0x80000003, "STATUS_BREAKPOINT"},
    {0xC0000005, "STATUS_ACCESS_VIOLATION"},
    {0xC0000006, "STATUS_IN_PAGE_ERROR"},
    {0xC000000D, "STATUS_INVALID_PARAMETER"},
    {0xC000001D, "STATUS_ILLEGAL_INSTRUCTION"},
    {0xC000008E, "STATUS_FLOAT_DIVIDE_BY_ZERO"},
    {0xC0000094, "STATUS_INTEGER_DIVIDE_BY_ZERO"},
    {0xC0000096, "STATUS_PRIVILEGED_INSTRUCTION"},
    {0xC00000FD, "STATUS_STACK_OVERFLOW"},
    {0xC0000135, "STATUS_DLL_NOT_FOUND"},
    {0xC0000139, "STATUS_ENTRYPOINT_NOT_FOUND"},
    {0xC000013A, "STATUS_CONTROL_C_EXIT"},
    {0xC0000374, "STATUS_HEAP_CORRUPTION"},
    {0xC0000409, "STATUS_STACK_BUFFER_OVERRUN"},
    {0xC0000420, "STATUS_ASSERTION_FAILURE"},
};

// cmd.exe reads a script line with a quote state that each '"' turns over,
// whatever precedes it: outside quotes a character of its own is read
// literally only after a caret. It expands %NAME% even inside quotes.
std::string for_script(std::string_view text) {
  std::string line;
  bool quoted = false;
  for (const char c : text) {
    if (c == '"')
      quoted = !quoted;
    else if (c == '%')
      line += '%';
    else if (!quoted && std::string_view("&|<>()^").find(c) != std::string_view::npos)
      line += '^';
    line += c;
  }
  return line;
}

}  // namespace

const char* const replay_script_name = "replay.cmd";

// Quoted as the process layer quotes it, so that the program reads it back
// unchanged, and always when cmd.exe would read a character of its own.
std::string shell_quoted(std::string_view word) {
  if (!word.empty() && word.find_first_of(" \t\n\v\"&|<>()^%!,;=") == std::string_view::npos)
    return std::string(word);
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

std::string describe_exit(const ProcessOutput& output) {
  const auto code = static_cast<std::uint32_t>(output.exit_code.value_or(-1));
  for (const Status& status : known_statuses) {
    if (status.code == code) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
      return "exit status " + std::string(hex) + " (" + status.name + ")";
    }
  }
  return "exit status " + std::to_string(output.exit_code.value_or(-1));
}

std::string replay_script(const RunRecord& run, std::string_view title,
                          const std::filesystem::path& folder) {
  std::string script = "@echo off\r\n";
  script += "rem Replays tool run " + std::string(title) +
            " by hand against the kept home, which holds what the\r\n"
            "rem tool left when its case ended. Its input is the file stdin beside this script.\r\n"
            "setlocal\r\n";
  for (const auto& [name, value] : run.command.env_overrides())
    script += for_script("set \"" + name + '=' + value + '"') + "\r\n";
  // The input first: an argument holding a '"' leaves cmd.exe's quote state
  // turned over at the end of the line. It is named by its whole path, not
  // through %~dp0, which Wine's cmd.exe expands again: a folder whose path
  // holds %PATH% would be read as another.
  script +=
      "< " + for_script('"' + path_text(folder / "stdin") + "\" " + run.command_line()) + "\r\n";
  script += "exit /b %ERRORLEVEL%\r\n";
  return script;
}

// At a cmd.exe prompt the path in quotes runs the script in place, and the
// prompt's own characters (& ( ) ^) in it are read as they are. A %NAME% in it
// the prompt would replace even within quotes, but never a name that holds a
// quote: each % stands alone between quotes of its own.
std::string replay_command(const std::filesystem::path& script) {
  std::string command = "\"";
  for (const char c : path_text(script))
    command += c == '%' ? std::string("\"%\"") : std::string(1, c);
  return command + '"';
}

}  // namespace driver

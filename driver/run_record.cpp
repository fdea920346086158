#include "driver/run_record.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <system_error>

#include <utf8.h>

#include "driver/path_text.h"
#include "driver/start_failure.h"

namespace driver {
namespace {

thread_local RunLog* current_log = nullptr;

// A stream longer than this shows its head and its tail only.
constexpr std::size_t shown_whole_up_to = 4096;
constexpr std::size_t shown_head = 2048;
constexpr std::size_t shown_tail = 1024;
constexpr std::string_view stream_line = "\n    | ";

std::string hex_byte(unsigned char byte) {
  char text[5];
  std::snprintf(text, sizeof text, "\\x%02x", byte);
  return text;
}

// Characters that print as nothing or break a line: C1 controls, the Unicode
// spaces and separators, the zero-width marks and the byte-order mark.
bool invisible(char32_t c) {
  return (c >= 0x80 && c <= 0xA0) || c == 0x1680 || (c >= 0x2000 && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x2064) || c == 0x3000 || c == 0xFEFF;
}

// Appends `bytes` escaped: a backslash, a tab, a carriage return and every
// other control byte, each invalid UTF-8 byte, each invisible character and a
// space that ends the stream get a visible escape; a line feed shows as "\n"
// and then, unless it ends the bytes, goes on after `line_break`.
void append_escaped(std::string& text, std::string_view bytes, bool ends_stream,
                    std::string_view line_break = stream_line) {
  auto at = bytes.begin();
  while (at != bytes.end()) {
    const auto byte = static_cast<unsigned char>(*at);
    if (byte >= 0x80) {
      auto next = at;
      std::uint32_t c = 0;
      if (utf8::internal::validate_next(next, bytes.end(), c) == utf8::internal::UTF8_OK) {
        if (invisible(c)) {
          char escape[12];
          std::snprintf(escape, sizeof escape, "\\u{%04X}", static_cast<unsigned>(c));
          text += escape;
        } else {
          text.append(at, next);
        }
        at = next;
      } else {
        text += hex_byte(byte);
        ++at;
      }
      continue;
    }
    ++at;
    if (byte == '\n') {
      text += "\\n";
      if (at != bytes.end())
        text += line_break;
    } else if (byte == '\t') {
      text += "\\t";
    } else if (byte == '\r') {
      text += "\\r";
    } else if (byte == '\\') {
      text += "\\\\";
    } else if (byte < 0x20 || byte == 0x7F || (byte == ' ' && ends_stream && at == bytes.end())) {
      text += hex_byte(byte);
    } else {
      text += static_cast<char>(byte);
    }
  }
}

// Moves a cut off the middle of a UTF-8 sequence, towards `forward`'s side.
std::size_t character_boundary(std::string_view bytes, std::size_t at, bool forward) {
  for (int step = 0; step < 3 && at > 0 && at < bytes.size() &&
                     (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80;
       ++step)
    forward ? ++at : --at;
  return at;
}

void append_stream(std::string& text, std::string_view label, std::string_view bytes) {
  text += "\n  " + std::string(label) + ": " + std::to_string(bytes.size()) +
          (bytes.size() == 1 ? " byte" : " bytes");
  if (bytes.empty())
    return;
  text += stream_line;
  if (bytes.size() <= shown_whole_up_to) {
    append_escaped(text, bytes, true);
    return;
  }
  const std::size_t head = character_boundary(bytes, shown_head, false);
  const std::size_t tail = character_boundary(bytes, bytes.size() - shown_tail, true);
  append_escaped(text, bytes.substr(0, head), false);
  text += "\n    ... " + std::to_string(tail - head) + " bytes cut ..." + std::string(stream_line);
  append_escaped(text, bytes.substr(tail), true);
}

std::string duration_text(std::chrono::steady_clock::duration took) {
  const double seconds = std::chrono::duration<double>(took).count();
  char text[32];
  if (seconds < 1) {
    std::snprintf(text, sizeof text, "%.2f ms", seconds * 1000);
  } else {
    std::snprintf(text, sizeof text, "%.2f s", seconds);
  }
  return text;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) {
    throw std::filesystem::filesystem_error("cannot write", path,
                                            std::make_error_code(std::errc::io_error));
  }
}

}  // namespace

std::string visible(std::string_view bytes) {
  std::string text;
  append_escaped(text, bytes, true, {});
  return text;
}

std::string run_name(const Command& command) {
  return command.args().empty() ? path_text(command.program().filename()) : command.args().front();
}

std::string RunRecord::ending() const {
  std::string text = output ? describe_exit(*output) + " after " + duration_text(took) : trouble;
  if (output) {
    const std::string cause =
        describe_exit_cause(command.program(), output->exit_code, output->stderr_bytes);
    if (!cause.empty())
      text += "; " + cause;
  }
  if (!ended_by.empty())
    text += "; the Suite ended it " + ended_by;
  return text;
}

std::string RunRecord::command_line() const {
  std::string line = shell_quoted(path_text(command.program()));
  for (const std::string& arg : command.args())
    line += ' ' + shell_quoted(arg);
  return line;
}

RunLog::RunLog() noexcept : outer_(current_log) {
  current_log = this;
}

RunLog::~RunLog() {
  current_log = outer_;
}

RunLog* RunLog::current() noexcept {
  return current_log;
}

std::string describe_runs(std::span<const RunRecord> runs) {
  std::string text = "\n";
  if (runs.empty())
    return text + "tool runs: none\n";
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const RunRecord& run = runs[i];
    text += "tool run " + std::to_string(i + 1) + " of " + std::to_string(runs.size()) + " (" +
            run_name(run.command) + "): " + run.ending();
    text += "\n  command: " + run.command_line();
    text += "\n  variables:";
    for (const auto& [name, value] : run.command.env_overrides())
      text += "\n    " + name + '=' + shell_quoted(value);
    append_stream(text, "stdin", run.input);
    if (run.output) {
      append_stream(text, "stdout", run.output->stdout_bytes);
      append_stream(text, "stderr", run.output->stderr_bytes);
      if (run.output->ended_leftovers)
        text += "\n  note: processes it started were still running after it ended and were ended";
    }
    text += i + 1 < runs.size() ? "\n\n" : "\n";
  }
  return text;
}

void write_runs(const std::filesystem::path& folder, std::span<const RunRecord> runs) {
  std::filesystem::create_directories(folder);
  write_file(folder / "tool-runs.txt", describe_runs(runs).substr(1));
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const RunRecord& run = runs[i];
    // The name comes from the command line: keep only what every file system
    // and the script's comment line take.
    std::string name = run_name(run.command);
    for (char& c : name) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.')
        c = '_';
    }
    const std::filesystem::path run_folder = folder / (std::to_string(i + 1) + "-" + name);
    std::filesystem::create_directory(run_folder);
    std::string command = run.command_line() + "\n";
    for (const auto& [name, value] : run.command.env_overrides())
      command += name + '=' + value + "\n";
    write_file(run_folder / "command", command);
    write_file(run_folder / "stdin", run.input);
    write_file(run_folder / "ended", run.ending() + "\n");
    if (run.output) {
      write_file(run_folder / "stdout", run.output->stdout_bytes);
      write_file(run_folder / "stderr", run.output->stderr_bytes);
    }
    write_file(run_folder / replay_script_name,
               replay_script(run, std::to_string(i + 1) + " (" + name + ")"));
    std::filesystem::permissions(run_folder / replay_script_name,
                                 std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
  }
}

}  // namespace driver

#include "driver/run_record.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <random>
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

// The characters that print as nothing, as a blank, or that break a line or
// reorder it: the C1 controls, every format character (Cf), every space but
// U+0020 (Zs), the line and paragraph separators (Zl, Zp) and every default
// ignorable code point (the Hangul fillers, variation selectors and tags among
// them), as Unicode 15 lists them. Sorted, for a binary search.
struct Range {
  char32_t first, last;
};
constexpr Range invisible_ranges[] = {
    {0x0080, 0x00A0},   {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x0600, 0x0605},
    {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},
    {0x08E2, 0x08E2},   {0x115F, 0x1160},   {0x1680, 0x1680},   {0x17B4, 0x17B5},
    {0x180B, 0x180F},   {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x206F},
    {0x3000, 0x3000},   {0x3164, 0x3164},   {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},
    {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
};

bool invisible(char32_t c) {
  const auto after =
      std::upper_bound(std::begin(invisible_ranges), std::end(invisible_ranges), c,
                       [](char32_t value, const Range& r) { return value < r.first; });
  return after != std::begin(invisible_ranges) && c <= std::prev(after)->last;
}

// Appends `bytes` escaped: a backslash, a tab, a carriage return and every
// other control byte, each invalid UTF-8 byte, each invisible character and a
// space that ends the text get a visible escape; a line feed shows as "\n",
// and in the record's streams then goes on in a new line.
void append_escaped(std::string& text, std::string_view bytes, bool ends_text, bool breaks_lines) {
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
      if (breaks_lines && at != bytes.end())
        text += stream_line;
    } else if (byte == '\t') {
      text += "\\t";
    } else if (byte == '\r') {
      text += "\\r";
    } else if (byte == '\\') {
      text += "\\\\";
    } else if (byte < 0x20 || byte == 0x7F || (byte == ' ' && ends_text && at == bytes.end())) {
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
    append_escaped(text, bytes, true, true);
    return;
  }
  const std::size_t head = character_boundary(bytes, shown_head, false);
  const std::size_t tail = character_boundary(bytes, bytes.size() - shown_tail, true);
  append_escaped(text, bytes.substr(0, head), false, true);
  text += "\n    ... " + std::to_string(tail - head) + " bytes cut ..." + std::string(stream_line);
  append_escaped(text, bytes.substr(tail), true, true);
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

// A new record folder beside its home, under a name nobody could foresee:
// another user who makes the folder first only makes this try the next name.
RecordFolder create_fresh_folder(const std::filesystem::path& stem) {
  static constexpr char characters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::mt19937_64 generator{std::random_device{}()};
  for (int attempt = 1;; ++attempt) {
    std::filesystem::path path = stem;
    for (int i = 0; i < 6; ++i)
      path += characters[generator() % (sizeof characters - 1)];
    try {
      return RecordFolder::create(path);
    } catch (const std::filesystem::filesystem_error& error) {
      if (error.code() != std::errc::file_exists || attempt == 100)
        throw;
    }
  }
}

}  // namespace

std::string visible(std::string_view bytes) {
  std::string text;
  append_escaped(text, bytes, true, false);
  return text;
}

std::string printable(std::string_view text) {
  const std::string escaped = visible(text);
  const auto backslashes = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\\'));
  if (escaped.size() == text.size() + backslashes)
    return std::string(text);  // only its backslashes were doubled: each character shows
  std::string quoted = "\"";
  for (const char c : escaped)
    quoted += c == '"' ? "\\\"" : std::string(1, c);
  return quoted + '"';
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
            printable(run_name(run.command)) + "): " + printable(run.ending());
    text += "\n  command: " + printable(run.command_line());
    text += "\n  variables:";
    for (const auto& [name, value] : run.command.env_overrides())
      text += "\n    " + printable(name + '=' + shell_quoted(value));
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

std::string run_folder_name(std::size_t index, const RunRecord& run) {
  // The name comes from the command line: keep only what every file system
  // and the script's comment line take.
  std::string name = run_name(run.command);
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.')
      c = '_';
  }
  return std::to_string(index + 1) + "-" + name;
}

std::filesystem::path write_runs(const std::filesystem::path& stem,
                                 std::span<const RunRecord> runs) {
  const RecordFolder folder = create_fresh_folder(stem);
  folder.write_file("tool-runs.txt", describe_runs(runs).substr(1));
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const RunRecord& run = runs[i];
    const std::string name = run_folder_name(i, run);
    const RecordFolder run_folder = folder.create_folder(name);
    std::string command = run.command_line() + "\n";
    for (const auto& [name, value] : run.command.env_overrides())
      command += name + '=' + value + "\n";
    run_folder.write_file("command", command);
    run_folder.write_file("stdin", run.input);
    run_folder.write_file("ended", run.ending() + "\n");
    if (run.output) {
      run_folder.write_file("stdout", run.output->stdout_bytes);
      run_folder.write_file("stderr", run.output->stderr_bytes);
    }
    run_folder.write_file(replay_script_name, replay_script(run, name, run_folder.path()), true);
  }
  return folder.path();
}

}  // namespace driver

// The record of a case's tool runs, for the person who must find out why a
// case failed: what the Suite started and handed each run, how it ended, how
// long it took and what it printed. run_tool (tool_run.h) adds to the RunLog
// listening on its thread, if one does; the sandbox home keeps one while the
// run's diagnosis asks for it (runner/failure.h). Nothing here knows the
// tool: it records any program. What differs by platform (the shell's
// quoting, the names of endings, the replay script) is in run_record-posix.cpp
// and run_record-win32.cpp.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/process.h"

namespace driver {

// The bytes on one line, escaped as the record shows a stream: "\n" for a
// line feed, "\t", "\r", "\\", "\xff" for another control byte or a byte that
// is not UTF-8, "\u{00A0}" for an invisible character, "\x20" for a final space.
std::string visible(std::string_view bytes);

// What names a run in messages: its first argument (the subcommand), else the
// program's file name.
std::string run_name(const Command& command);

struct RunRecord {
  Command command;  // its variables are those the Suite set
  std::string input;
  std::chrono::steady_clock::duration took{};
  std::optional<ProcessOutput> output;  // none when it never ended on its own
  std::string trouble;                  // why not: "not started: ...", or empty
  std::string ended_by;                 // "at the time limit of 5 s", or empty

  // "exit status 1 after 2.31 ms", "killed by SIGABRT after ...", or the trouble.
  std::string ending() const;
  // The program and its arguments, quoted for the platform's shell.
  std::string command_line() const;
};

// Collects the records of the tool runs made on the calling thread while it
// lives; the innermost one when several live. Neither copied nor moved.
class RunLog {
 public:
  RunLog() noexcept;
  ~RunLog();
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  // The log listening on the calling thread, or null.
  static RunLog* current() noexcept;

  std::vector<RunRecord>& runs() noexcept { return runs_; }
  const std::vector<RunRecord>& runs() const noexcept { return runs_; }

 private:
  std::vector<RunRecord> runs_;
  RunLog* outer_;
};

// The runs as a failure notice ends with them: an empty line, then for each
// run a heading with how it ended, its command, variables, standard input
// and both output streams, escaped so that every byte can be seen.
std::string describe_runs(std::span<const RunRecord> runs);

// Writes one folder per run into `folder` (created): "<n>-<name>/" holding
// command, stdin, stdout, stderr, ended and a replay script, and beside them
// tool-runs.txt, what describe_runs says. Throws std::filesystem_error.
void write_runs(const std::filesystem::path& folder, std::span<const RunRecord> runs);

// ---- What differs by platform ----

// One word for the platform's shell: sh on POSIX, cmd.exe on Windows.
std::string shell_quoted(std::string_view word);

// "exit status 1"; on POSIX "killed by SIGABRT" for a signal, on Windows the
// crash's NTSTATUS named where it is known.
std::string describe_exit(const ProcessOutput& output);

// The replay script's file name, and its text: it runs `run` again by hand,
// with its variables set and the file "stdin" beside the script as input.
extern const char* const replay_script_name;
std::string replay_script(const RunRecord& run, std::string_view title);

}  // namespace driver

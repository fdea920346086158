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
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/process.h"

namespace driver {

// `bytes` with every character made visible on one line, as the record shows
// a stream: `\n` for a line feed, `\t`, `\r` and `\\` for a tab, a carriage
// return and a backslash, `\x1b` for any other control byte and for each byte
// that is not UTF-8, `\u{200B}` for a character that prints as nothing, as a
// blank or that reorders the line, and `\x20` for a space at the end.
std::string visible(std::string_view bytes);

// A path or command line as the Suite prints it on the console: unchanged when
// each of its characters shows, else in double quotes, escaped by visible()
// and each quote as `\"`.
std::string printable(std::string_view text);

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

// Writes the record into a new private folder (RecordFolder) named `stem`
// and six random letters or digits, a name that was free, and returns its
// path: one folder per run, "<n>-<name>/" holding command, stdin, stdout,
// stderr, ended and a replay script, and beside them tool-runs.txt, what
// describe_runs says. Throws std::filesystem::filesystem_error naming what
// could not be written; what was written stays.
std::filesystem::path write_runs(const std::filesystem::path& stem,
                                 std::span<const RunRecord> runs);

// The folder write_runs gives the run at `index` (from 0): "1-hook-check".
std::string run_folder_name(std::size_t index, const RunRecord& run);

// ---- What differs by platform ----

// The folder a record is written into, which the temporary directory's other
// users must neither read nor change: made where nothing was (an existing path
// is never reused), private to this user (0700, its files 0600; on Windows an
// access list that lets this user alone in, which all inside inherit), and
// written only inside what was made, each file and folder new, never through
// a link.
class RecordFolder {
 public:
  // Makes the folder `path`. Throws std::filesystem::filesystem_error naming
  // it; its code is std::errc::file_exists when something is there.
  static RecordFolder create(const std::filesystem::path& path);

  RecordFolder(RecordFolder&& other) noexcept;
  RecordFolder& operator=(RecordFolder&&) = delete;
  RecordFolder(const RecordFolder&) = delete;
  ~RecordFolder();

  const std::filesystem::path& path() const noexcept { return path_; }

  // Makes the folder `name` in this one, as create() does.
  RecordFolder create_folder(const std::string& name) const;
  // Writes the new file `name` in this one; an executable one is a script
  // that its owner may run. Throws std::filesystem::filesystem_error.
  void write_file(const std::string& name, std::string_view bytes, bool executable = false) const;

 private:
  RecordFolder(std::filesystem::path path, std::intptr_t handle) noexcept
      : path_(std::move(path)), handle_(handle) {}

  std::filesystem::path path_;
  std::intptr_t handle_;  // the open folder: a descriptor (POSIX) or a handle (Windows); -1 if none
};

// One word for the platform's shell: sh on POSIX, cmd.exe on Windows.
std::string shell_quoted(std::string_view word);

// "exit status 1"; on POSIX "killed by SIGABRT" for a signal, on Windows the
// crash's NTSTATUS named where it is known.
std::string describe_exit(const ProcessOutput& output);

// The replay script's file name, and its text for the run folder `folder`: it
// runs `run` again by hand, with its variables set and the file "stdin" in
// that folder as input.
extern const char* const replay_script_name;
std::string replay_script(const RunRecord& run, std::string_view title,
                          const std::filesystem::path& folder);

// What a user types to run the replay script `script`, whatever its path
// holds: `sh` and the path quoted for it; on Windows the path quoted for a
// cmd.exe prompt.
std::string replay_command(const std::filesystem::path& script);

}  // namespace driver

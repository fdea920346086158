// The record on POSIX: sh quoting, signal names, a replay script for sh.
#include <string.h>

#include "driver/path_text.h"
#include "driver/run_record.h"

namespace driver {

const char* const replay_script_name = "replay.sh";

std::string shell_quoted(std::string_view word) {
  const bool plain = !word.empty() && word.find_first_not_of(
                                          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                          "0123456789@%+=:,./_-") == std::string_view::npos;
  if (plain)
    return std::string(word);
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string describe_exit(const ProcessOutput& output) {
  if (output.exit_code)
    return "exit status " + std::to_string(*output.exit_code);
  const char* abbreviation = ::sigabbrev_np(output.signal);
  return abbreviation != nullptr ? "killed by SIG" + std::string(abbreviation)
                                 : "killed by signal " + std::to_string(output.signal);
}

std::string replay_script(const RunRecord& run, std::string_view title,
                          const std::filesystem::path& folder) {
  std::string script = "#!/bin/sh\n";
  script += "# Replays tool run " + std::string(title) +
            " by hand against the kept home, which holds what the\n"
            "# tool left when its case ended. Its input is the file stdin beside this script.\n";
  for (const auto& [name, value] : run.command.env_overrides())
    script += name + '=' + shell_quoted(value) + "; export " + name + "\n";
  script += "exec " + run.command_line() + " < " + shell_quoted(path_text(folder / "stdin")) + "\n";
  return script;
}

std::string replay_command(const std::filesystem::path& script) {
  return "sh " + shell_quoted(path_text(script));
}

}  // namespace driver

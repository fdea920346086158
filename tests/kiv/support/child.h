// Runs a program as a child process with piped standard streams, through the
// driver layer's process runner.
#pragma once

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "driver/process.h"

namespace kiv_test {

struct ChildResult {
  int exit_code = -1;  // -1 when the child did not exit normally
  std::string out;
  std::string err;
};

struct ChildOptions {
  std::vector<std::string> args;
  std::string input;
  // Variables set on top of the inherited ones, or, with no value, left unset
  // (this process holds none of those: see unset_for_tools in sandbox.cpp);
  // a later entry for the same name wins.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
};

// Starts `program` (UTF-8), writes `input` to it, closes its standard input,
// reads both outputs to their end and waits for it. A child that stops reading
// its input early is no error: its output and exit code tell what it did.
// Throws std::system_error on any other failure.
inline ChildResult run_child(const std::string& program, const ChildOptions& options) {
  driver::Command command(std::filesystem::path(std::u8string(program.begin(), program.end())));
  for (const auto& arg : options.args)
    command.arg(arg);
  for (std::size_t i = 0; i < options.env.size(); ++i) {
    const auto& [name, value] = options.env[i];
    const auto later = [&](const auto& entry) { return entry.first == name; };
    if (value && std::none_of(options.env.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                              options.env.end(), later))
      command.env(name, *value);
  }
  driver::Child child = driver::spawn(command);
  if (!options.input.empty()) {
    try {
      child.write_stdin(options.input);
    } catch (const std::system_error& error) {
      if (error.code() != std::errc::broken_pipe)
        throw;
    }
  }
  driver::ProcessOutput output = child.wait_with_output();
  return {output.exit_code.value_or(-1), std::move(output.stdout_bytes),
          std::move(output.stderr_bytes)};
}

}  // namespace kiv_test

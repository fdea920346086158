// One run of the tool: start a command with piped standard streams, write its
// input, wait for it to end, and hand back what it printed. Every failure ends
// the calling case; no child outlives the call.
#pragma once

#include <cstdint>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/process.h"

namespace driver {

// What one run of the tool printed and how it ended.
struct HookRun {
  std::string stdout_text;      // decoded lossily as UTF-8, untrimmed
  std::string stderr_text;      // the same for standard error
  std::int32_t exit_code = -1;  // -1 when the platform reports no exit code
};

// The messages a run fails with, each followed by ": " and the error's
// description. A failed write of the input always fails with the
// unexpected-error notice, and a run that a stop of the whole run ended, or
// that would start after it, with the runner's interrupted message.
struct RunFailureMessages {
  // One message for both failures, as `deliver` has: {"deliver failed"}.
  RunFailureMessages(std::string both) : spawn(both), wait(std::move(both)) {}
  RunFailureMessages(std::string spawn, std::string wait)
      : spawn(std::move(spawn)), wait(std::move(wait)) {}

  std::string spawn;  // the command cannot be started
  std::string wait;   // reading its output or waiting for its exit fails
};

// Starts `command`, writes all of `input` to its standard input, then closes it
// and waits while draining both output streams. After a failed write the child
// is killed, with all it started, and reaped before the case fails; a stop of
// the run does the same from the thread that asks for it.
HookRun run_tool(const Command& command, std::string_view input, const RunFailureMessages& messages,
                 std::source_location where = std::source_location::current());

// One run of several started together: its command and its input.
struct ToolStart {
  Command command;
  std::string input;
};

// Runs every start as run_tool runs one, all at once: each on a thread of its
// own, released together once all threads stand ready, so that the runs
// overlap as agents' runs do on one machine. Returns when every run has
// ended; the runs are recorded in the order given. The first run that failed,
// in that order, fails the case then.
std::vector<HookRun> run_tools_together(
    std::span<const ToolStart> starts, const RunFailureMessages& messages,
    std::source_location where = std::source_location::current());

}  // namespace driver

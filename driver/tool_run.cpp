#include "driver/tool_run.h"

#include <system_error>

#include "driver/start_failure.h"
#include "driver/utf8_lossy.h"
#include "runner/check.h"
#include "runner/stop.h"

namespace driver {

HookRun run_tool(const Command& command, std::string_view input, const RunFailureMessages& messages,
                 std::source_location where) {
  runner::check_not_stopped(where);
  Child child = [&] {
    try {
      return spawn(command);
    } catch (const std::system_error& error) {
      runner::fail_step(messages.spawn, describe_start_failure(error, command.program()), where);
    }
  }();

  ProcessOutput output;
  {
    // Runs at once if the stop came before this line; the wait then ends too.
    const runner::StopCallback kill_on_stop([&child] { child.kill(); });
    try {
      child.write_stdin(input);
    } catch (const std::system_error& error) {
      // The child must be gone before the case fails and its sandbox is removed.
      child.end();
      runner::check_not_stopped(where);
      runner::fail_unexpected(error.what(), where);
    }
    try {
      output = child.wait_with_output();
    } catch (const std::system_error& error) {
      runner::check_not_stopped(where);
      runner::fail_step(messages.wait, error.what(), where);
    }
  }
  // A tool that the stop killed is not judged.
  runner::check_not_stopped(where);
  return HookRun{decode_utf8_lossy(output.stdout_bytes), decode_utf8_lossy(output.stderr_bytes),
                 output.exit_code.value_or(-1)};
}

}  // namespace driver

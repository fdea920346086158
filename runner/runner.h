// The case runner's entry: reads the command line, selects cases from a static
// registry, runs them on worker threads and prints the report. It knows nothing
// of what the cases test.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>

#include "runner/case.h"
#include "runner/options.h"

namespace runner {

// Called once before anything of a run of cases is done (never for help or a
// listing); a reason it returns refuses the run.
using BeforeCases = std::function<std::optional<std::string>()>;

// The runner's core, free of the process: the command line, the environment
// and both output streams are handed in, and the exit status comes back.
// `args` holds the program's path first. Returns 0 when every selected case
// passed (or after help or a listing), 101 when a case failed, the run was cut
// short (a stop, a worker that could not start), the command line was refused,
// or the report could not be written.
int run(std::span<const std::string> args, Registry registry, const Environment& env,
        std::ostream& out, std::ostream& err, const BeforeCases& before_cases = {});

// Process entry for a static registry: run() with the real process around it
// (platform::prepare_process, an InterruptWatch once cases are to run), and at
// the end of a run of cases every process the tools left behind ended. Returns
// only when every selected case passed (or after printing help or a listing).
// A run that a request cut short ends the process as interrupted
// (InterruptWatch::end_interrupted); any other ends it with run()'s status.
// Help and a listing start no thread and leave the signals at their defaults.
void run_main(int argc, char** argv, Registry registry);

}  // namespace runner

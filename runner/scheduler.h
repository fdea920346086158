// Runs the selected cases, each on a worker thread of its own, at most
// `workers` at once, started in selection order. The report and the log hear
// of each case on the calling thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <span>

#include "runner/case_execution.h"
#include "runner/report.h"
#include "runner/selection.h"

namespace runner {

// Returns when every case has finished. Cases not to be run are reported as
// ignored in their turn, without a worker.
void run_cases(std::span<const SelectedCase> cases, std::size_t workers,
               std::chrono::milliseconds slow_after, ExecutionContext& context, Report& report,
               ResultLog& log);

}  // namespace runner

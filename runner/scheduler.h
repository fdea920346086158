// Runs the selected cases, each on a worker thread of its own, at most
// `workers` at once, started in selection order. The report hears of each
// case on the calling thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "runner/case_execution.h"
#include "runner/report.h"

namespace runner {

struct SelectedCase {
  const CaseDescriptor* descriptor = nullptr;
  bool run = true;  // false: reported as ignored without running
};

// Starts a worker thread; throws std::system_error, as std::jthread's
// constructor does, when the system has none to give. The tests give one that fails.
using StartWorker = std::function<std::jthread(std::function<void()> work)>;

// Returns when every started case has finished. Cases not to be run are
// reported as ignored in their turn, without a worker. Once the run's stop
// was requested, or a worker could not start, no further case starts; the
// running ones are waited for. Returns why a worker could not start, if one
// could not.
std::optional<std::string> run_cases(
    std::span<const SelectedCase> cases, std::size_t workers, std::chrono::milliseconds slow_after,
    ExecutionContext& context, Report& report,
    const StartWorker& start_worker = [](std::function<void()> work) {
      return std::jthread(std::move(work));
    });

}  // namespace runner

// The whole Suite against the bundled kiv, as a user runs it (a process, its
// homes on tmpfs), against its floor: the Suite's nine tool runs alone, each a
// start of the bundled kiv through the process layer with a hook payload, as
// many at a time as the Suite has workers. Also the Suite with the record of
// tool runs on, which a passing run keeps and then drops, and the Suite's own
// start (`--list`) against a bare start of /bin/true. Run with
// --benchmark_enable_random_interleaving=true --benchmark_repetitions=N for
// medians that share the machine's load.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "driver/process.h"

namespace {

namespace fs = std::filesystem;

// tmpfs, so that the file system's cost does not hide the Suite's own.
fs::path scratch() {
  const fs::path dir = fs::exists("/dev/shm") ? fs::path("/dev/shm/hook_chain_bench")
                                              : fs::temp_directory_path() / "hook_chain_bench";
  fs::create_directories(dir);
  return dir;
}

constexpr int tool_runs = 9;

// Runs `command` to its end; false when it failed.
bool run_to_end(const driver::Command& command) {
  return driver::spawn(command).wait_with_output().exit_code == 0;
}

void BM_Suite(benchmark::State& state, const char* workers,
              std::vector<std::pair<std::string, std::string>> env) {
  driver::Command command(HOOK_CHAIN_BUNDLED_SUITE);
  command.arg("--test-threads").arg(workers).env("TMPDIR", scratch().string());
  for (auto& [name, value] : env)
    command.env(name, value);
  for (auto _ : state) {
    if (!run_to_end(command)) {
      state.SkipWithError("the Suite failed");
      break;
    }
  }
}
BENCHMARK_CAPTURE(BM_Suite, two_workers, "2", {})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Suite, two_workers_tool_runs, "2", {{"SUITE_TOOL_RUNS", "1"}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Suite, one_worker, "1", {})->UseRealTime()->Unit(benchmark::kMillisecond);

// The tool runs alone, split over state.range(0) lanes as the workers would.
void BM_Floor(benchmark::State& state) {
  const fs::path home = scratch() / "floor-home";
  fs::create_directories(home);
  driver::Command command(HOOK_CHAIN_KIV);
  command.arg("hook-check").env("HOME", home.string()).env("RUZ_HOME", (home / ".ruz").string());
  const auto lane = [&](int runs) {
    for (int i = 0; i < runs; ++i) {
      driver::Child child = driver::spawn(command);
      child.write_stdin(R"({"session_id":"test-session-floor"})");
      benchmark::DoNotOptimize(child.wait_with_output());
    }
  };
  const auto lanes = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::vector<std::thread> others;
    for (int i = 1; i < lanes; ++i)
      others.emplace_back(lane, tool_runs / lanes);
    lane(tool_runs - (lanes - 1) * (tool_runs / lanes));
    for (std::thread& other : others)
      other.join();
  }
}
BENCHMARK(BM_Floor)->Arg(2)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The Suite's start: the process, its runtime and its registry, no case run.
void BM_Start(benchmark::State& state, driver::Command command) {
  for (auto _ : state) {
    if (!run_to_end(command)) {
      state.SkipWithError("the command failed");
      break;
    }
  }
}
BENCHMARK_CAPTURE(BM_Start, suite_list, driver::Command(HOOK_CHAIN_BUNDLED_SUITE).arg("--list"))
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Start, bin_true, driver::Command("/bin/true"))
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

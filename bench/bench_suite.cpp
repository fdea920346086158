// The whole Suite against the bundled kiv, as a user runs it (a process, two
// workers, its homes on tmpfs), against its floor: the Suite's 13 tool runs
// alone, each a start of the bundled kiv through the process layer with a hook
// payload, two at a time. Also the Suite with the record of tool runs on, which
// a passing run keeps and then drops.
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

void BM_Suite(benchmark::State& state, std::vector<std::pair<std::string, std::string>> env) {
  driver::Command command(HOOK_CHAIN_BUNDLED_SUITE);
  command.arg("--test-threads").arg("2").env("TMPDIR", scratch().string());
  for (auto& [name, value] : env)
    command.env(name, value);
  for (auto _ : state) {
    const driver::ProcessOutput output = driver::spawn(command).wait_with_output();
    if (output.exit_code != 0) {
      state.SkipWithError("the Suite failed");
      break;
    }
  }
}
BENCHMARK_CAPTURE(BM_Suite, plain, {})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Suite, tool_runs, {{"SUITE_TOOL_RUNS", "1"}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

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
  for (auto _ : state) {
    std::thread other(lane, 6);
    lane(7);
    other.join();
  }
}
BENCHMARK(BM_Floor)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Starting a child through the process layer (three pipes, environment block,
// drain and wait) against a bare posix_spawn and waitpid of the same program;
// and ending what tools left behind at the end of a run.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "driver/process.h"
#include "runner/platform.h"

extern char** environ;

namespace {

constexpr const char* program = "/bin/true";

void BM_SpawnThroughLayer(benchmark::State& state) {
  const driver::Command command(program);
  for (auto _ : state) {
    const driver::ProcessOutput output = driver::spawn(command).wait_with_output();
    benchmark::DoNotOptimize(output.exit_code);
  }
}
BENCHMARK(BM_SpawnThroughLayer)->UseRealTime();

void BM_BarePosixSpawn(benchmark::State& state) {
  char* argv[] = {const_cast<char*>(program), nullptr};
  for (auto _ : state) {
    pid_t pid = -1;
    if (::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("posix_spawn failed");
      break;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_BarePosixSpawn)->UseRealTime();

// Ending N children, each in a process group of its own, as a tool's orphans
// come back to the Suite, a child subreaper.
void BM_EndingOrphans(benchmark::State& state) {
  runner::platform::prepare_process();
  for (auto _ : state) {
    state.PauseTiming();
    for (std::int64_t i = 0; i < state.range(0); ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::pause();
        ::_exit(0);
      }
      if (pid < 0) {
        state.SkipWithError("fork failed");
        break;
      }
    }
    state.ResumeTiming();
    runner::platform::end_child_processes();
  }
}
BENCHMARK(BM_EndingOrphans)->Arg(1000)->Arg(4000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Costs of the kiv tool as the host sees them: whole runs of the executable.
//
// - hook-check with nothing pending, against a bare start of /bin/true;
// - the same with 10,000 registered agents and a warm session cache, and the
//   first lookup among them (a scan of every agent record);
// - draining 1,000 pending rows from a fresh spool and from one that also
//   holds 100,000 delivered rows;
// - hook-check on a warm cache that also holds 50,000 stale entries (sessions
//   no agent claims any more), and the cache's size after the next rewrite;
// - a cold lookup beside another agent's 3 GB info.json (a sparse file), and
//   the most memory a run of the tool took (max_rss_mb);
// - a cold lookup among 10,000 agents whose records are 59 KB each (under the
//   64 KiB limit), the session's agent last: 590 MB of records, read from the
//   page cache once the first run has read them.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>

#include "tests/kiv/support/sandbox.h"
#include "tests/kiv/support/spool.h"

namespace {

using kiv_test::Sandbox;

constexpr char test_agent[] = "bench-agent";
constexpr char test_session[] = "bench-session";

void expect_success(const kiv_test::ChildResult& run) {
  if (run.exit_code != 0)
    throw std::runtime_error("run failed: " + run.err);
}

// A home with `agents` registered agents, one of them test_agent.
Sandbox& home_with_agents(int agents) {
  static std::map<int, std::unique_ptr<Sandbox>> homes;
  auto& home = homes[agents];
  if (!home) {
    home = std::make_unique<Sandbox>();
    for (int i = 1; i < agents; ++i) {
      home->register_agent("agent-" + std::to_string(i), "session-" + std::to_string(i));
    }
    home->register_agent(test_agent, test_session);
  }
  return *home;
}

void BM_start_true(benchmark::State& state) {
  kiv_test::ChildOptions options;
  for (auto _ : state)
    expect_success(kiv_test::run_child("/bin/true", options));
}

void BM_hook_check_nothing_pending(benchmark::State& state) {
  auto& home = home_with_agents(static_cast<int>(state.range(0)));
  expect_success(home.hook_check(test_session));  // warms the session cache
  for (auto _ : state)
    expect_success(home.hook_check(test_session));
}

void BM_hook_check_first_lookup(benchmark::State& state) {
  auto& home = home_with_agents(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(home.kivery() / ".session-cache");
    state.ResumeTiming();
    expect_success(home.hook_check(test_session));
  }
}

// range(0): delivered rows already in the spool; 1,000 pending rows each run.
void BM_hook_check_drain_1000(benchmark::State& state) {
  Sandbox home;
  auto perch = home.register_agent(test_agent, test_session);
  kiv_test::fill_spool(perch, static_cast<int>(state.range(0)), 0);
  expect_success(home.hook_check(test_session));  // warms the cache and the spool's index
  for (auto _ : state) {
    state.PauseTiming();
    kiv_test::fill_spool(perch, 0, 1000);
    state.ResumeTiming();
    auto run = home.hook_check(test_session);
    expect_success(run);
    if (run.out.size() < 1000 * 20)
      throw std::runtime_error("drained too little");
  }
}

// range(0): stale entries in the session cache beside the live one. Each run is
// a warm hit, so the cache is loaded whole and not rewritten; a lookup that
// misses afterwards rewrites it, and its size then is reported.
void BM_hook_check_stale_cache(benchmark::State& state) {
  Sandbox home;
  home.register_agent(test_agent, test_session);
  home.register_agent("new-agent", "new-session");
  const auto cache_file = home.kivery() / ".session-cache";
  std::string cache = "{";
  for (int i = 0; i < state.range(0); ++i) {
    cache +=
        "\"old-session-" + std::to_string(i) + "\":\"old-agent-" + std::to_string(i % 100) + "\",";
  }
  cache += "\"" + std::string(test_session) + "\":\"" + test_agent + "\"}";
  kiv_test::write_file(cache_file, cache);
  for (auto _ : state)
    expect_success(home.hook_check(test_session));
  state.counters["cache_bytes"] = static_cast<double>(std::filesystem::file_size(cache_file));
  expect_success(home.hook_check("new-session"));  // a miss: the cache is rewritten
  state.counters["bytes_after_rewrite"] =
      static_cast<double>(std::filesystem::file_size(cache_file));
}

// A cold lookup (no session cache) while another agent's record is 3 GB.
void BM_hook_idle_beside_huge_record(benchmark::State& state) {
  Sandbox home;
  home.register_agent(test_agent, test_session);
  auto huge = home.register_agent("alice", "alice-session") / "info.json";
  std::filesystem::resize_file(huge, std::uintmax_t{3} << 30);
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(home.kivery() / ".session-cache");
    state.ResumeTiming();
    expect_success(home.hook_idle(test_session));
  }
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  state.counters["max_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024;
}

// range(0) agents, each record padded to 59 KB, the session's agent last in
// the order of the ids. Each run finds the agent and writes the cache.
void BM_hook_idle_first_lookup_large_records(benchmark::State& state) {
  Sandbox home;
  const std::string padding(59 * 1024 - 100, 'x');
  for (int i = 0; i < state.range(0); ++i) {
    const auto id = std::to_string(i);
    kiv_test::write_file(home.register_agent("agent-" + id, "session-" + id) / "info.json",
                         "{\"kiv_id\":\"agent-" + id + "\",\"notes\":\"" + padding +
                             "\",\"session_id\":\"session-" + id + "\"}");
  }
  home.register_agent("zz-" + std::string(test_agent), test_session);
  const auto cache = home.kivery() / ".session-cache";
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(cache);
    state.ResumeTiming();
    auto run = home.hook_idle(test_session);
    expect_success(run);
    if (!std::filesystem::exists(cache))
      throw std::runtime_error("the lookup wrote no cache: " + run.err);
  }
}

constexpr int repetitions = 5;

BENCHMARK(BM_start_true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(repetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_hook_check_nothing_pending)
    ->Arg(1)
    ->Arg(10000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(repetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_hook_check_first_lookup)
    ->Arg(1)
    ->Arg(10000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(repetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_hook_check_drain_1000)
    ->Arg(0)
    ->Arg(100000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(repetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_hook_idle_beside_huge_record)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_hook_idle_first_lookup_large_records)
    ->Arg(10000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_hook_check_stale_cache)
    ->Arg(50000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();

// The runner's own cost per case: 1,000 cases with empty bodies run on two
// workers, the report going to a stream that keeps nothing.
#include <benchmark/benchmark.h>

#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "runner/case.h"
#include "runner/runner.h"

namespace {

constexpr std::size_t case_count = 1000;

// Every case runs this same empty body, so the time measured is the runner's own work for each
// case.
void empty_body() {}

class DiscardingBuffer final : public std::streambuf {
 protected:
  // Returning not_eof(ch) reports the character as written, so the stream never sets badbit and
  // the runner's output never fails.
  int_type overflow(int_type ch) override { return traits_type::not_eof(ch); }
  // Claims all count bytes as written and keeps none of them.
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

void BM_RunnerPerCase(benchmark::State& state, std::vector<std::string> words) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < case_count; ++i)
    names.push_back("case_" + std::to_string(i));
  // cases is sized once and never grows, so the pointers that registry takes into it stay valid
  // for every run.
  std::vector<runner::CaseDescriptor> cases(case_count);
  std::vector<const runner::CaseDescriptor*> registry;
  for (std::size_t i = 0; i < case_count; ++i) {
    cases[i].name = names[i];
    cases[i].entry = &empty_body;
    registry.push_back(&cases[i]);
  }
  // The fixed words go first; the uncaptured run becomes {"bench", "--test-threads", "2",
  // "--no-capture"}.
  words.insert(words.begin(), {"bench", "--test-threads", "2"});

  DiscardingBuffer discard;
  std::ostream out(&discard);
  std::ostream err(&discard);
  const runner::Environment env{.processors = 2};
  // Each iteration runs all 1,000 cases; per_case then divides the time by case_count, so 20 ms a
  // run shows as 20 µs a case.
  for (auto _ : state) {
    const int status = runner::run(words, registry, env, out, err);
    // A failed run marks the benchmark with an error, but the loop goes on.
    if (status != 0)
      state.SkipWithError("the run failed");
  }
  // Shown as time per case.
  state.counters["per_case"] = benchmark::Counter(
      static_cast<double>(case_count),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(BM_RunnerPerCase, captured, std::vector<std::string>{})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_RunnerPerCase, uncaptured, std::vector<std::string>{"--no-capture"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

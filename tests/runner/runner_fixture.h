// Drives the runner's core against small synthetic registries, with a fixed
// environment and captured report streams.
#pragma once

#include <initializer_list>
#include <source_location>
#include <string>
#include <vector>

#include "runner/case.h"
#include "runner/runner.h"

namespace runner_test {

// Owns its descriptors; `view` is the registry the runner reads.
class SyntheticRegistry {
 public:
  SyntheticRegistry(std::initializer_list<runner::CaseDescriptor> cases);
  runner::Registry view() const { return pointers_; }

 private:
  std::vector<runner::CaseDescriptor> cases_;
  std::vector<const runner::CaseDescriptor*> pointers_;
};

runner::CaseDescriptor make_case(std::string_view name, runner::CaseEntry entry);

struct RunOutcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs with the program path "suite" followed by `words`.
RunOutcome run_with(const std::vector<std::string>& words, const SyntheticRegistry& registry,
                    const runner::Environment& env = {});

// The elapsed time becomes "0.00" and thread ids "(TID)".
std::string normalised(const std::string& report);

// The note that ends a run's first failure notice.
inline const std::string first_notice_note =
    "note: run with `SUITE_TOOL_RUNS=1` to see the tool's runs, `SUITE_KEEP_HOMES=failed` to keep "
    "the sandbox home, `SUITE_BACKTRACE=1` for a backtrace\n";

// Bodies shared by the tests.
void passes();
void fails();  // "boom" at failure_site()
std::source_location failure_site();
std::string failure_position();  // "file:line:column" of failure_site()

}  // namespace runner_test

/*
 * Tests how the runner reads its SUITE_* environment variables. Switch variables count as on for
 * any set value except "0", and the worker count comes from the first source that applies. Invalid
 * thread, timeout or keep-homes values stop the run with status 101 before any case runs, and the
 * valid diagnosis values are parsed as tested here. The tests that read the real process
 * environment set their variables through VariableScope, and the rest pass a runner::Environment
 * to run_with or the resolve functions directly.
 */
#include <gtest/gtest.h>

#include "runner/options.h"
#include "tests/runner/runner_fixture.h"
#include "tests/support/environment.h"

namespace runner_test {
namespace {

// Sets a variable of the test process for the scope's lifetime.
class VariableScope {
 public:
  // The previous value is saved before the new one is set, and saved_ is empty when the variable
  // was unset.
  VariableScope(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)), saved_(test_support::variable(name_)) {
    test_support::set_variable(name_, value);
  }
  // The destructor restores the saved value, or unsets the variable if it was unset, so no
  // variable leaks into later tests; copying is deleted so that restore happens only once.
  ~VariableScope() { test_support::set_variable(name_, saved_); }
  VariableScope(const VariableScope&) = delete;
  VariableScope& operator=(const VariableScope&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

TEST(RunnerEnvironment, ASwitchIsOnForAnyValueButZero) {
  struct Row {
    std::optional<std::string> value;
    bool on;
  };
  // Only the exact text "0" turns a switch off, so "00" counts as on, and an unset variable counts
  // as off.
  for (const Row& row : {Row{std::nullopt, false}, Row{"0", false}, Row{"1", true},
                         Row{"yes", true}, Row{"00", true}}) {
    const VariableScope nocapture("SUITE_NOCAPTURE", row.value);
    const VariableScope backtrace("SUITE_BACKTRACE", row.value);
    const VariableScope tool_runs("SUITE_TOOL_RUNS", row.value);
    const VariableScope contract("SUITE_CONTRACT", row.value);
    const runner::Environment env = runner::process_environment();
    EXPECT_EQ(env.no_capture, row.on) << row.value.value_or("(unset)");
    EXPECT_EQ(env.backtraces, row.on) << row.value.value_or("(unset)");
    EXPECT_EQ(env.tool_runs, row.on) << row.value.value_or("(unset)");
    EXPECT_EQ(env.contract, row.on) << row.value.value_or("(unset)");
  }
  const VariableScope threads("SUITE_TEST_THREADS", " 3");
  // process_environment keeps the thread text raw, leading space included; it is validated later,
  // where " 2" is refused.
  EXPECT_EQ(runner::process_environment().test_threads, " 3");
}

// option is the --test-threads value, variable is SUITE_TEST_THREADS, processors is the detected
// processor count, and workers is the expected result.
struct WorkerRule {
  std::optional<std::size_t> option;
  std::optional<std::string> variable;
  unsigned processors;
  std::size_t workers;
};

class WorkerCount : public testing::TestWithParam<WorkerRule> {};

TEST_P(WorkerCount, TheFirstRuleThatAppliesDecides) {
  runner::Options options;
  options.test_threads = GetParam().option;
  const runner::Environment env{.test_threads = GetParam().variable,
                                .processors = GetParam().processors};
  // The order is option, then variable, then processors, where 0 processors gives 1 worker. For
  // example, {3, "nonsense", 8, 3} takes the option, so the bad variable is never rejected, and
  // "007" gives 7 because leading zeros are accepted.
  const auto resolved = runner::resolve_worker_count(options, env);
  ASSERT_TRUE(std::holds_alternative<std::size_t>(resolved));
  EXPECT_EQ(std::get<std::size_t>(resolved), GetParam().workers);
}

INSTANTIATE_TEST_SUITE_P(Runner, WorkerCount,
                         testing::Values(WorkerRule{3, "5", 8, 3}, WorkerRule{3, "nonsense", 8, 3},
                                         WorkerRule{std::nullopt, "5", 8, 5},
                                         WorkerRule{std::nullopt, "007", 8, 7},
                                         WorkerRule{std::nullopt, std::nullopt, 8, 8},
                                         WorkerRule{std::nullopt, std::nullopt, 0, 1}));

class BadThreadVariable : public testing::TestWithParam<std::string> {};

TEST_P(BadThreadVariable, StopsTheRunNamingTheValue) {
  const RunOutcome outcome = run_with({}, SyntheticRegistry{make_case("a", &fails)},
                                      runner::Environment{.test_threads = GetParam()});
  EXPECT_EQ(outcome.err,
            "error: SUITE_TEST_THREADS must be a positive whole number (was " + GetParam() + ")\n");
  EXPECT_EQ(outcome.status, 101);
  EXPECT_EQ(outcome.out.find("test a"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Runner, BadThreadVariable,
                         testing::Values("0", "", "-1", "+2", " 2", "2x", "1.5", "many",
                                         "99999999999999999999999"));

struct BadDiagnosisValue {
  runner::Environment env;
  std::string error;
};

class BadDiagnosisVariable : public testing::TestWithParam<BadDiagnosisValue> {};

TEST_P(BadDiagnosisVariable, StopsTheRunNamingTheValue) {
  const RunOutcome outcome =
      run_with({}, SyntheticRegistry{make_case("a", &fails)}, GetParam().env);
  EXPECT_EQ(outcome.err, "error: " + GetParam().error + "\n");
  EXPECT_EQ(outcome.status, 101);
  EXPECT_EQ(outcome.out.find("test a"), std::string::npos);
}

// Builds an environment holding only the timeout text, paired with the message it must produce.
BadDiagnosisValue bad_timeout(const std::string& value) {
  return {{.tool_timeout = value},
          "SUITE_TOOL_TIMEOUT must be a positive number of seconds (was " + value + ")"};
}

INSTANTIATE_TEST_SUITE_P(
    Runner, BadDiagnosisVariable,
    testing::Values(bad_timeout("0"), bad_timeout("0.0"), bad_timeout(""), bad_timeout("-1"),
                    bad_timeout("+2"), bad_timeout(" 2"), bad_timeout("2s"), bad_timeout("1e3"),
                    bad_timeout(".5"), bad_timeout("inf"), bad_timeout("nan"),
                    BadDiagnosisValue{{.keep_homes = "yes"},
                                      "SUITE_KEEP_HOMES must be failed, all or 0 (was yes)"},
                    BadDiagnosisValue{{.keep_homes = ""},
                                      "SUITE_KEEP_HOMES must be failed, all or 0 (was )"}));

TEST(RunnerDiagnosis, ReadsTheValuesItTakes) {
  const auto diagnosis = [](runner::Environment env) {
    return std::get<runner::Diagnosis>(runner::resolve_diagnosis(env));
  };
  // "0" maps to KeepHomes::none, so keep_homes accepts only the words failed, all and 0.
  EXPECT_EQ(diagnosis({.keep_homes = "failed"}).keep_homes, runner::KeepHomes::failed);
  EXPECT_EQ(diagnosis({.keep_homes = "all"}).keep_homes, runner::KeepHomes::all);
  EXPECT_EQ(diagnosis({.keep_homes = "0"}).keep_homes, runner::KeepHomes::none);
  EXPECT_EQ(diagnosis({.tool_timeout = "5"}).tool_timeout_seconds, 5.0);
  EXPECT_EQ(diagnosis({.tool_timeout = "0.25"}).tool_timeout_seconds, 0.25);
  // Without SUITE_TOOL_TIMEOUT, tool_timeout_seconds is an empty optional rather than a number.
  EXPECT_FALSE(diagnosis({}).tool_timeout_seconds);
  EXPECT_FALSE(diagnosis({}).records_runs());
  // records_runs follows the tool_runs switch.
  EXPECT_TRUE(diagnosis({.tool_runs = true}).records_runs());
}

TEST(RunnerWorkerCount, ManyWorkersRunEveryCaseOnce) {
  const SyntheticRegistry registry{make_case("a", &passes), make_case("b", &fails),
                                   make_case("c", &passes), make_case("d", &passes),
                                   make_case("e", &fails)};
  // 64 threads is more than the five cases, and every count must give the same totals and list the
  // failures as b then e.
  for (const char* threads : {"1", "2", "3", "64"}) {
    const RunOutcome outcome = run_with({"--test-threads", threads}, registry);
    EXPECT_NE(outcome.out.find("3 passed; 2 failed; 0 ignored"), std::string::npos) << threads;
    EXPECT_NE(outcome.out.find("\nfailures:\n    b\n    e\n"), std::string::npos) << threads;
    EXPECT_EQ(outcome.status, 101);
  }
}

}  // namespace
}  // namespace runner_test

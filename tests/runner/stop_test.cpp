// A run cut short: by a requested stop, or by a worker thread that cannot start.
#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <sstream>
#include <system_error>

#include "runner/report.h"
#include "runner/scheduler.h"
#include "runner/stop.h"
#include "tests/runner/runner_fixture.h"
#include "tests/support/failure_of.h"
#include "tests/support/fresh_stop.h"

namespace runner_test {
namespace {

// The check after the request fails the case with "interrupted by SIGTEST" at failure_site.
void requests_a_stop_then_checks() {
  runner::request_stop("SIGTEST");
  runner::check_not_stopped(failure_site());
}

// Requests a stop without checking it, so the case itself passes.
void requests_a_stop_and_passes() {
  runner::request_stop("SIGTEST");
}

// Before any request there is no stop, the interruption text is empty and check_not_stopped
// returns; after two requests only the first name is kept.
TEST(RunnerStop, OnlyTheFirstRequestCountsAndNamesTheInterruption) {
  const test_support::FreshStop stop;
  EXPECT_FALSE(runner::stop_requested());
  EXPECT_EQ(runner::interruption(), "");
  runner::check_not_stopped();
  EXPECT_EQ(test_support::failure_of([] {
              runner::request_stop("first");
              runner::request_stop("second");
              runner::check_not_stopped();
            }),
            "interrupted by first");
  EXPECT_EQ(runner::interruption(), "interrupted by first");
}

// With one worker, a passes, b requests the stop and fails, and c and d never start; the report
// names the interruption and counts the 2 unstarted cases.
TEST(RunnerStop, AStoppedRunStartsNoFurtherCaseAndSaysByWhat) {
  const SyntheticRegistry registry{make_case("a", &passes),
                                   make_case("b", &requests_a_stop_then_checks),
                                   make_case("c", &passes), make_case("d", &passes)};
  const test_support::FreshStop stop;
  const RunOutcome outcome = run_with({"--test-threads=1"}, registry);
  EXPECT_EQ(normalised(outcome.out),
            "\nrunning 4 tests\ntest a ... ok\ntest b ... FAILED\n"
            "\nfailures:\n\n---- b stdout ----\n\nthread 'b' (TID) failed at " +
                failure_position() + ":\ninterrupted by SIGTEST\n" + first_notice_note +
                "\n\nfailures:\n    b\n"
                "\nrun interrupted by SIGTEST; 2 tests not started\n"
                "\ntest result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 0 filtered "
                "out; finished in 0.00s\n\n");
  EXPECT_EQ(outcome.status, 101);
}

// A stop still makes the result FAILED and exits 101 even though every case that ran passed; with
// nothing left unstarted, no count is added to the line.
TEST(RunnerStop, AStoppedRunFailsEvenWhenEveryCaseThatRanPassed) {
  const SyntheticRegistry registry{make_case("a", &requests_a_stop_and_passes)};
  const test_support::FreshStop stop;
  const RunOutcome outcome = run_with({"-q"}, registry);
  EXPECT_EQ(normalised(outcome.out),
            "\nrunning 1 test\n.\n\nrun interrupted by SIGTEST\n"
            "\ntest result: FAILED. 1 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
            "finished in 0.00s\n\n");
  EXPECT_EQ(outcome.status, 101);
}

// Released by the worker start that fails, so that the running case is still
// running when it fails and must be waited for. (A future, not a std::latch:
// MinGW's libstdc++ can lose the wake-up of an atomic wait.)
std::shared_future<void> release_first;

void waits_for_release() {
  release_first.wait();
}

// The replaced StartWorker starts the first worker for real; the second call releases a and throws
// EAGAIN. The case given to the failed start, b, is reported FAILED with the reason as its output.
// a is reported after it once released, c never starts, and starts stays at 2, so no further start
// is tried.
TEST(RunnerStop, AWorkerThatCannotStartEndsTheRunAfterTheRunningCases) {
  const SyntheticRegistry registry{make_case("a", &waits_for_release), make_case("b", &passes),
                                   make_case("c", &passes)};
  std::vector<runner::SelectedCase> cases;
  for (const runner::CaseDescriptor* c : registry.view())
    cases.push_back({c});
  std::promise<void> release;
  release_first = release.get_future().share();
  const std::system_error no_thread(EAGAIN, std::generic_category());
  int starts = 0;
  const runner::StartWorker first_only = [&](std::function<void()> work) {
    if (++starts == 1)
      return std::jthread(std::move(work));
    release.set_value();
    throw no_thread;
  };

  std::ostringstream out;
  std::ostringstream console;
  runner::Report report(out, {.one_worker = false});
  runner::ExecutionContext context{true, console};
  const test_support::FreshStop stop;
  report.header(cases.size());
  // Three workers are requested; the 60-second threshold keeps slow-case announcements out of the
  // expected text.
  const auto error =
      runner::run_cases(cases, 3, std::chrono::seconds(60), context, report, first_only);

  const std::string reason = std::string("cannot start a worker thread: ") + no_thread.what();
  EXPECT_EQ(error, reason);
  EXPECT_EQ(out.str(), "\nrunning 3 tests\ntest b ... FAILED\ntest a ... ok\n");
  // The stop description passed to summary appears as "run stopped: ..." together with the count
  // of unstarted cases.
  report.summary(0, {}, "stopped: a worker thread could not start");
  EXPECT_NE(out.str().find("---- b stdout ----\n" + reason + "\n"), std::string::npos);
  EXPECT_NE(out.str().find("\nrun stopped: a worker thread could not start; 1 test not started\n"),
            std::string::npos);
  EXPECT_EQ(starts, 2);
}

}  // namespace
}  // namespace runner_test

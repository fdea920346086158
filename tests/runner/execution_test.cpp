/*
 * Tests how the runner executes a case and reports it: exceptions other than runner::Failure, the
 * note closing the first failure notice, text added by lower layers, should_fail cases, backtraces
 * and the worker thread each case runs on. Each test builds a SyntheticRegistry, runs it with
 * run_with and inspects the report. shown_output cuts out the captured section under one case's
 * heading, and positioned pins a case's source position so its "failed at" line can be predicted.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "runner/failure.h"
#include "runner/platform.h"
#include "tests/runner/runner_fixture.h"

#if defined(__linux__)
#include <pthread.h>
#endif

namespace runner_test {
namespace {

// The note the fixture expects at the end of the run's first failure notice when no diagnosis
// switch is on.
const std::string& note = first_notice_note;

void throws_runtime_error() {
  throw std::runtime_error("kaputt");
}
void throws_int() {
  throw 42;
}

// The captured output shown under the case's heading, without the line break
// the report adds after it.
std::string shown_output(const RunOutcome& outcome, const std::string& name) {
  // The report is normalised first, which is what lets the expected texts carry "(TID)" instead of
  // a real thread id.
  const std::string text = normalised(outcome.out);
  const std::string heading = "---- " + name + " stdout ----\n";
  const auto start = text.find(heading);
  if (start == std::string::npos)
    return "(no output shown for " + name + ")";
  // The section ends at the next case heading or at the failures list, whichever comes first; a
  // search that finds nothing yields npos and so loses the std::min.
  const auto end = text.find("\n---- ", start + heading.size());
  const auto failures = text.find("\n\nfailures:\n", start);
  return text.substr(start + heading.size(), std::min(end, failures) - start - heading.size());
}

// The fixed position makes the report say "failed at suite/cases.cpp:12:5", which the tests below
// spell out in full.
runner::CaseDescriptor positioned(std::string_view name, runner::CaseEntry entry) {
  runner::CaseDescriptor c = make_case(name, entry);
  c.position = {.file = "suite/cases.cpp", .line = 12, .first_column = 5};
  return c;
}

TEST(RunnerExecution, ExceptionsOtherThanFailuresFailTheCase) {
  const SyntheticRegistry registry{positioned("a_runtime_error", &throws_runtime_error),
                                   positioned("b_int", &throws_int), make_case("c_fine", &passes)};
  // One thread keeps the cases in order, so the report sections follow each other predictably.
  const RunOutcome outcome = run_with({"--test-threads=1"}, registry);
  // A std::exception shows its what() text followed by the note, while a thrown int gets a fixed
  // text and, as expected here, no note after it.
  EXPECT_EQ(shown_output(outcome, "a_runtime_error"),
            "\nthread 'a_runtime_error' (TID) failed at suite/cases.cpp:12:5:\n"
            "case threw an exception: kaputt\n" +
                note);
  EXPECT_EQ(shown_output(outcome, "b_int"),
            "\nthread 'b_int' (TID) failed at suite/cases.cpp:12:5:\n"
            "case threw an exception that is not a std::exception\n");
  EXPECT_NE(outcome.out.find("1 passed; 2 failed;"), std::string::npos);
  EXPECT_EQ(outcome.status, 101);
}

// The run's first notice suggests only the switches still off.
TEST(RunnerExecution, TheNoteSuggestsTheSwitchesStillOff) {
  struct Row {
    runner::Environment env;
    std::string note;
  };
  // With no switches on, the default note applies; with tool_runs on, the note suggests keeping
  // the home and a backtrace; with keep_homes set to "all" as well, only the backtrace remains.
  const Row rows[] = {
      {{}, note},
      {{.tool_runs = true},
       "note: run with `SUITE_KEEP_HOMES=failed` to keep the sandbox home, `SUITE_BACKTRACE=1` for "
       "a backtrace\n"},
      {{.tool_runs = true, .keep_homes = "all"},
       "note: run with `SUITE_BACKTRACE=1` for a backtrace\n"},
  };
  for (const Row& row : rows) {
    const RunOutcome outcome = run_with({}, SyntheticRegistry{make_case("a", &fails)}, row.env);
    EXPECT_NE(outcome.out.find("\nboom\n" + row.note + "\n"), std::string::npos) << outcome.out;
  }
}

void adds_then_fails() {
  runner::add_to_failure_notice("\nadded by a layer below\n");
  fails();
}
void adds_then_passes() {
  runner::add_to_failure_notice("\nadded by a layer below\n");
  runner::note_on_console("console line of " + std::string(runner::current_case_name()));
  passes();
}

// What the layers below add to a notice ends it, and shows only when the case
// fails; a console note reaches the error stream even while output is captured.
TEST(RunnerExecution, LayersBelowAddToTheNoticeAndTheConsole) {
  const SyntheticRegistry registry{make_case("a_fails", &adds_then_fails),
                                   make_case("b_passes", &adds_then_passes)};
  const RunOutcome outcome = run_with({"--test-threads=1"}, registry);
  // The text added by the lower layer comes after the note, at the very end of the notice.
  EXPECT_EQ(shown_output(outcome, "a_fails"), "\nthread 'a_fails' (TID) failed at " +
                                                  failure_position() + ":\nboom\n" + note +
                                                  "\nadded by a layer below\n");
  // find equal to rfind means "added by" appears once, so the passing case's addition is never
  // shown.
  EXPECT_EQ(outcome.out.find("added by"), outcome.out.rfind("added by"));
  // The console note reaches the error stream even though the case passed and its output was
  // captured.
  EXPECT_EQ(outcome.err, "console line of b_passes\n");
}

TEST(RunnerExecution, ShouldFailCasesPassOnlyByFailing) {
  runner::CaseDescriptor fails_as_expected = make_case("a_fails_as_expected", &fails);
  fails_as_expected.should_fail = true;
  runner::CaseDescriptor returns = make_case("b_returns", &passes);
  returns.should_fail = true;
  const SyntheticRegistry registry{fails_as_expected, returns};

  const RunOutcome outcome = run_with({"--test-threads=1"}, registry);
  // A should_fail case that fails is reported ok, and one that returns normally is reported
  // FAILED.
  EXPECT_NE(outcome.out.find("test a_fails_as_expected ... ok\ntest b_returns ... FAILED\n"),
            std::string::npos);
  EXPECT_EQ(shown_output(outcome, "b_returns"), "note: case did not fail as expected\n");
  EXPECT_EQ(outcome.status, 101);
}

TEST(RunnerExecution, BacktraceVariableReplacesTheNoteWithATrace) {
  const SyntheticRegistry registry{make_case("a_fails", &fails),
                                   positioned("b_throws", &throws_runtime_error)};
  const RunOutcome outcome =
      run_with({"--test-threads=1"}, registry, runner::Environment{.backtraces = true});

  const std::string a = shown_output(outcome, "a_fails");
  const std::string head = "\nthread 'a_fails' (TID) failed at " + failure_position() +
                           ":\nboom\nstack backtrace:\n   0: ";
  // With backtraces on, the note is replaced by "stack backtrace:" and frames numbered from "   0:
  // ".
  EXPECT_EQ(a.substr(0, head.size()), head);
  EXPECT_EQ(outcome.out.find("note: run with"), std::string::npos);
  EXPECT_NE(shown_output(outcome, "b_throws")
                .find("kaputt\nstack backtrace: not recorded for exceptions other than failed "
                      "checks\n"),
            std::string::npos);

  // The switch ends with its run.
  const RunOutcome plain = run_with({}, SyntheticRegistry{make_case("a", &fails)});
  // A later run without the switch shows the note again and no trace, so the setting lasts only
  // for the run it was given to.
  EXPECT_NE(plain.out.find(note), std::string::npos);
  EXPECT_EQ(plain.out.find("stack backtrace"), std::string::npos);
}

TEST(RunnerExecution, FailuresOutsideARunCarryNoTrace) {
  try {
    runner::fail("outside");
    ADD_FAILURE() << "fail raised nothing";
  } catch (const runner::Failure& failure) {
    // A failure raised while no case is running carries an empty stack trace.
    EXPECT_TRUE(failure.stack_trace().empty());
  }
}

// Read by the test after the run; written by the body on its worker thread.
std::string seen_thread_name;
std::uint64_t seen_thread_id = 0;

void records_its_thread() {
  seen_thread_id = runner::platform::current_thread_id();
#if defined(__linux__)
  char name[16] = {};
  // pthread_getname_np needs a buffer of 16 bytes, including the terminating NUL.
  pthread_getname_np(pthread_self(), name, sizeof name);
  seen_thread_name = name;
#endif
  // The case fails on purpose, so its report carries a "failed at" line showing the thread id.
  runner::fail("recorded", failure_site());
}

TEST(RunnerExecution, EachCaseRunsOnAThreadNamedAfterIt) {
  const SyntheticRegistry registry{make_case("a_case_with_a_long_name", &records_its_thread)};
  const RunOutcome outcome = run_with({}, registry);
  // The id shown in the report must match the one recorded by the case body.
  EXPECT_NE(outcome.out.find("thread 'a_case_with_a_long_name' (" + std::to_string(seen_thread_id) +
                             ") failed at"),
            std::string::npos);
  // A different id from the test's own thread shows that the case ran on a worker thread.
  EXPECT_NE(seen_thread_id, runner::platform::current_thread_id());
#if defined(__linux__)
  EXPECT_EQ(seen_thread_name, "a_case_with_a_l");  // the kernel keeps 15 bytes
#endif
}

}  // namespace
}  // namespace runner_test

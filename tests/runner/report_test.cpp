/*
 * Checks the report text and exit status the runner produces: pretty and terse result lines, the
 * failures and successes sections, summary counts, colours, the logfile, console notes, slow-case
 * announcements and a report that cannot be written. Most tests call run_with and normalised from
 * the fixture and compare whole reports against strings built from notice, note and the shared
 * section constants. The ordering tests install a WatchedOutput through run_watched or run_slow,
 * which store its future in report_reached before the run starts. Case bodies block on that
 * future, so a case can finish only after the report has printed a chosen line. ConsoleRecorder
 * redirects std::cout so that a case's own printing can be seen among the report's lines.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <sstream>

#include "runner/failure.h"
#include "runner/scheduler.h"
#include "tests/runner/runner_fixture.h"

namespace runner_test {
namespace {

// The expected strings append this note only after a run's first failure notice: in
// failures_section it follows the z_prints block but not the a_fails block.
const std::string& note = first_notice_note;

// Builds an expected failure notice, using "(TID)" as normalised does and failure_position for the
// place, so every case failing through failure_site gives the same text; notice("a_fails", "boom")
// gives "\nthread 'a_fails' (TID) failed at file:line:col:\nboom\n".
std::string notice(const std::string& name, const std::string& message) {
  return "\nthread '" + name + "' (TID) failed at " + failure_position() + ":\n" + message + "\n";
}

// Writes to both streams before failing; the expected block shows both lines under "---- z_prints
// stdout ----", so captured standard error is reported in the same block.
void prints_and_fails() {
  std::cout << "to stdout\n";
  std::cerr << "to stderr\n";
  runner::fail("broke\nacross lines", failure_site());
}

// Prints but passes, so its text appears only in a successes section, which --show-output asks
// for.
void prints_and_passes() {
  std::cout << "out of m\n" << std::flush;
}

// Registry order is not name order, so failure order and name order differ.
const SyntheticRegistry mixed{make_case("z_prints", &prints_and_fails),
                              make_case("m_passes", &prints_and_passes),
                              make_case("e_silent", &passes), make_case("a_fails", &fails)};

// Failure blocks follow the order of the result lines (z_prints before a_fails with one worker),
// while the closing names list is sorted (a_fails before z_prints); each block ends with an extra
// blank line.
const std::string failures_section =
    "\nfailures:\n\n---- z_prints stdout ----\nto stdout\nto stderr\n" +
    notice("z_prints", "broke\nacross lines") + note + "\n" + "---- a_fails stdout ----\n" +
    notice("a_fails", "boom") + "\n" + "\nfailures:\n    a_fails\n    z_prints\n";
// Two passed (m_passes, e_silent) and two failed (z_prints, a_fails), so the result word is
// FAILED.
const std::string failed_summary =
    "\ntest result: FAILED. 2 passed; 2 failed; 0 ignored; 0 measured; 0 filtered out; "
    "finished in 0.00s\n\n";

// Pretty format with one worker reports lines in registry order; a failing run exits 101 and, with
// capture on, writes nothing to the error stream.
TEST(RunnerReport, PrettyReportWithFailures) {
  const RunOutcome outcome = run_with({"--test-threads", "1"}, mixed);
  EXPECT_EQ(normalised(outcome.out),
            "\nrunning 4 tests\n"
            "test z_prints ... FAILED\n"
            "test m_passes ... ok\n"
            "test e_silent ... ok\n"
            "test a_fails ... FAILED\n" +
                failures_section + failed_summary);
  EXPECT_EQ(outcome.status, 101);
  EXPECT_EQ(outcome.err, "");
}

// Terse prints one character per case (F failed, . passed), giving "F..F". The successes section
// has a block only for m_passes, since e_silent printed nothing, but its names list has both,
// sorted. This test also shows that "--test-threads=1" works as well as the two-word form.
TEST(RunnerReport, TerseReportWithShownOutput) {
  const RunOutcome outcome = run_with({"-q", "--show-output", "--test-threads=1"}, mixed);
  EXPECT_EQ(normalised(outcome.out),
            "\nrunning 4 tests\nF..F\n"
            "\nsuccesses:\n\n---- m_passes stdout ----\nout of m\n\n"
            "\nsuccesses:\n    e_silent\n    m_passes\n" +
                failures_section + failed_summary);
  EXPECT_EQ(outcome.status, 101);
}

// Both formats are chosen through --format and a passing run exits 0 with no failures section.
TEST(RunnerReport, PassingRunShowsNoSections) {
  const SyntheticRegistry registry{make_case("b", &prints_and_passes), make_case("a", &passes)};
  for (const char* format : {"pretty", "terse"}) {
    const RunOutcome outcome = run_with({"--format", format}, registry);
    const std::string lines =
        std::string(format) == "terse" ? "..\n" : "test b ... ok\ntest a ... ok\n";
    EXPECT_EQ(normalised(outcome.out),
              "\nrunning 2 tests\n" + lines +
                  "\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
                  "finished in 0.00s\n\n");
    EXPECT_EQ(outcome.status, 0);
  }
  // Even with no failure, --show-output puts the successes section before the result line.
  const RunOutcome shown = run_with({"--show-output"}, registry);
  EXPECT_NE(
      shown.out.find("\nsuccesses:\n\n---- b stdout ----\nout of m\n\n\nsuccesses:\n    a\n    b\n"
                     "\ntest result: ok."),
      std::string::npos);
}

// Swaps std::cout's buffer for a string while it lives.
class ConsoleRecorder {
 public:
  // text_ is declared before saved_, so it is constructed first and its buffer exists when
  // std::cout is pointed at it; saved_ holds the previous buffer, which the destructor puts back.
  ConsoleRecorder() : saved_(std::cout.rdbuf(text_.rdbuf())) {}
  ~ConsoleRecorder() { std::cout.rdbuf(saved_); }
  std::string text() const { return text_.str(); }

 private:
  std::ostringstream text_;
  // Not owned; it only restores std::cout.
  std::streambuf* saved_;
};

void talks() {
  std::cout << "inside\n";
}

// With --no-capture and one worker the "test talks ... " prefix is written before the body runs,
// so "inside" splits the line and "ok" follows it; with two workers the whole line is written
// after the case ends, so "inside" comes first; with capture the body's text never reaches the
// console.
TEST(RunnerReport, OneWorkerWritesTheLinePrefixBeforeTheCaseRuns) {
  const SyntheticRegistry registry{make_case("talks", &talks)};
  // Passes std::cout as the report stream, so the report and the case's own printing go into the
  // same recorder in the order they happen.
  const auto console_after = [&](std::vector<std::string> words) {
    ConsoleRecorder console;
    std::ostringstream err;
    words.insert(words.begin(), "suite");
    runner::run(words, registry.view(), {}, std::cout, err);
    return normalised(console.text());
  };
  const std::string summary =
      "\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in "
      "0.00s\n\n";
  EXPECT_EQ(console_after({"--no-capture", "--test-threads=1"}),
            "\nrunning 1 test\ntest talks ... inside\nok\n" + summary);
  EXPECT_EQ(console_after({"--no-capture", "--test-threads=2"}),
            "\nrunning 1 test\ninside\ntest talks ... ok\n" + summary);
  EXPECT_EQ(console_after({"--test-threads=1"}), "\nrunning 1 test\ntest talks ... ok\n" + summary);
}

void notes() {
  runner::note_on_console("kept home: /tmp/h");
}

// A note of a case goes to the console, where a terminal shows it among the
// report's lines: after the line open while the case ran has ended.
TEST(RunnerReport, ANoteNeverSplitsACaseLine) {
  const SyntheticRegistry registry{make_case("notes", &notes), make_case("passes", &passes)};
  // One stream serves as both report and error output, so the test sees the order in which notes
  // and report lines arrive.
  const auto console_after = [&](std::vector<std::string> words) {
    std::ostringstream console;  // standard output and error, on one terminal
    words.insert(words.begin(), "suite");
    runner::run(words, registry.view(), {}, console, console);
    return normalised(console.str());
  };
  const std::string summary =
      "\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in "
      "0.00s\n\n";
  // With capture on, off, or terse, the note appears only after the line for its case has ended;
  // with --no-capture and one worker the prefix was already open while the case ran, so the note
  // is held until "ok" closes it.
  EXPECT_EQ(
      console_after({"--test-threads=1"}),
      "\nrunning 2 tests\ntest notes ... ok\nkept home: /tmp/h\ntest passes ... ok\n" + summary);
  EXPECT_EQ(
      console_after({"--test-threads=1", "--no-capture"}),
      "\nrunning 2 tests\ntest notes ... ok\nkept home: /tmp/h\ntest passes ... ok\n" + summary);
  // In terse format the line of dots is ended before the note and a new line starts for the next
  // dot.
  EXPECT_EQ(console_after({"--test-threads=1", "-q"}),
            "\nrunning 2 tests\n.\nkept home: /tmp/h\n.\n" + summary);
}

// Capture is off with either option spelling or with Environment::no_capture; when off, the notice
// and note go straight to the error stream, and the failures section keeps its headings and names
// list but has no block.
TEST(RunnerReport, CaptureIsOffByOptionOrVariable) {
  const SyntheticRegistry registry{make_case("a_fails", &fails)};
  const runner::Environment nocapture{.no_capture = true};

  // Each entry gives the words, the environment, and whether output is expected to be captured.
  for (const auto& [words, env, captured] :
       {std::tuple{std::vector<std::string>{"--no-capture"}, runner::Environment{}, false},
        std::tuple{std::vector<std::string>{"--nocapture"}, runner::Environment{}, false},
        std::tuple{std::vector<std::string>{}, nocapture, false},
        std::tuple{std::vector<std::string>{}, runner::Environment{}, true}}) {
    const RunOutcome outcome = run_with(words, registry, env);
    const std::string shown = notice("a_fails", "boom") + note;
    if (captured) {
      EXPECT_NE(normalised(outcome.out).find("---- a_fails stdout ----\n" + shown + "\n"),
                std::string::npos);
      EXPECT_EQ(outcome.err, "");
    } else {
      // The notice goes straight to the console; nothing is left to show.
      EXPECT_EQ(normalised(outcome.err), shown);
      // The first failures heading is followed directly by the names list, because the uncaptured
      // case left no block.
      EXPECT_NE(outcome.out.find("FAILED\n\nfailures:\n\nfailures:\n    a_fails\n"),
                std::string::npos);
    }
    EXPECT_EQ(outcome.status, 101);
  }
}

// An output stream that fulfils a promise once its text contains `trigger`,
// so that a case body can wait for the report to reach a point.
class WatchedOutput final : public std::streambuf {
 public:
  explicit WatchedOutput(std::string trigger) : trigger_(std::move(trigger)) {}
  const std::string& text() const { return text_; }
  // A promise's future can be taken only once; each WatchedOutput gets one call, from run_watched
  // or run_slow.
  std::shared_future<void> seen() { return seen_.get_future().share(); }

 protected:
  // With no put area set, single characters come here; sending them through xsputn keeps the
  // trigger check in one place, and returning ch rather than eof reports success.
  int_type overflow(int_type ch) override {
    const char c = traits_type::to_char_type(ch);
    xsputn(&c, 1);
    return ch;
  }
  // Searches all the text written so far, so a trigger split across several writes still matches;
  // fulfilled_ stops a second set_value, which would throw.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    text_.append(s, static_cast<std::size_t>(n));
    if (!fulfilled_ && text_.find(trigger_) != std::string::npos) {
      fulfilled_ = true;
      seen_.set_value();
    }
    return n;
  }

 private:
  std::string trigger_;
  std::string text_;
  std::promise<void> seen_;
  bool fulfilled_ = false;
};

// Set before a run starts; read by the bodies below on their worker threads.
std::shared_future<void> report_reached;

// If the trigger never appears, the body returns after the wait and the comparison fails, instead
// of the test hanging.
void wait_for_report() {
  // A guard against hanging when the report never gets there; not a timing check.
  report_reached.wait_for(std::chrono::minutes(1));
}

void waits_then_passes() {
  wait_for_report();
}

void waits_then_fails() {
  wait_for_report();
  runner::fail("late", failure_site());
}

// report_reached is replaced before the run so that worker threads wait on this run's future;
// watched must outlive the run because the report writes into it.
std::string run_watched(const SyntheticRegistry& registry, std::vector<std::string> words,
                        const std::string& trigger) {
  WatchedOutput watched(trigger);
  std::ostream out(&watched);
  report_reached = watched.seen();
  std::ostringstream err;
  words.insert(words.begin(), "suite");
  runner::run(words, registry.view(), {}, out, err);
  return normalised(watched.text());
}

// The report of a run whose cases are announced as slow at once.
std::string run_slow(const SyntheticRegistry& registry, runner::ReportStyle style,
                     const std::string& trigger) {
  // Drives Report and run_cases directly with a zero slow threshold, so every case counts as slow
  // as soon as it starts; one_worker selects 1 worker, otherwise 2.
  WatchedOutput watched(trigger);
  std::ostream out(&watched);
  report_reached = watched.seen();
  std::ostringstream console;
  runner::Report report(out, style);
  runner::ExecutionContext context{true, console};
  std::vector<runner::SelectedCase> cases;
  for (const runner::CaseDescriptor* c : registry.view())
    cases.push_back({c});
  report.header(cases.size());
  runner::run_cases(cases, style.one_worker ? 1 : 2, std::chrono::milliseconds(0), context, report);
  report.summary(0, {});
  return watched.text();
}

// With two workers, a_slow waits until the report shows b_fast's line, so b_fast is reported first
// although registered second. Failure blocks follow that completion order with the note only after
// the first, while the names list stays sorted.
TEST(RunnerReport, SeveralWorkersReportInOrderOfCompletion) {
  const SyntheticRegistry passing{make_case("a_slow", &waits_then_passes),
                                  make_case("b_fast", &passes)};
  EXPECT_EQ(run_watched(passing, {"--test-threads=2"}, "test b_fast ... ok\n"),
            "\nrunning 2 tests\ntest b_fast ... ok\ntest a_slow ... ok\n"
            "\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
            "finished in 0.00s\n\n");

  const SyntheticRegistry failing{make_case("a_slow", &waits_then_fails),
                                  make_case("b_fast", &fails)};
  EXPECT_EQ(run_watched(failing, {"--test-threads=2"}, "test b_fast ... FAILED\n"),
            "\nrunning 2 tests\ntest b_fast ... FAILED\ntest a_slow ... FAILED\n"
            "\nfailures:\n\n---- b_fast stdout ----\n" +
                notice("b_fast", "boom") + note + "\n---- a_slow stdout ----\n" +
                notice("a_slow", "late") + "\n\nfailures:\n    a_slow\n    b_fast\n" +
                "\ntest result: FAILED. 0 passed; 2 failed; 0 ignored; 0 measured; 0 filtered "
                "out; finished in 0.00s\n\n");
}

// The trigger is the announcement itself, so the case ends only after being announced, and the
// expected text shows it just once. With one worker the open prefix is broken by the announcement
// and written again; with several workers or terse format there is no open prefix.
TEST(RunnerReport, ALongRunningCaseIsAnnouncedOnceAndKeepsRunning) {
  const SyntheticRegistry registry{make_case("slow", &waits_then_passes)};
  const std::string announcement = "test slow has been running for over 0 seconds\n";
  const std::string summary =
      "\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in "
      "0.00s\n\n";
  EXPECT_EQ(run_slow(registry, {.one_worker = true}, announcement),
            "\nrunning 1 test\ntest slow ... \n" + announcement + "test slow ... ok\n" + summary);
  EXPECT_EQ(run_slow(registry, {.one_worker = false}, announcement),
            "\nrunning 1 test\n" + announcement + "test slow ... ok\n" + summary);
  EXPECT_EQ(run_slow(registry, {.format = runner::ReportFormat::terse}, announcement),
            "\nrunning 1 test\n" + announcement + ".\n" + summary);
}

// --color=always colours the result words in lines, in the summary and in terse characters; a
// terminal environment colours by default.
TEST(RunnerReport, ColorsTheResultWords) {
  const SyntheticRegistry registry{make_case("a", &passes), make_case("b", &fails)};
  const runner::Environment terminal{.stdout_is_terminal = true};
  const std::string green_ok = "\x1b[32mok\x1b[0m";
  const std::string red_failed = "\x1b[31mFAILED\x1b[0m";

  const RunOutcome always = run_with({"--color=always"}, registry);
  EXPECT_NE(always.out.find("test a ... " + green_ok + "\ntest b ... " + red_failed + "\n"),
            std::string::npos);
  EXPECT_NE(always.out.find("\ntest result: " + red_failed + ". 1 passed"), std::string::npos);
  // The option also accepts its value as a separate word.
  EXPECT_NE(run_with({"--color", "always", "-q"}, registry)
                .out.find("\x1b[32m.\x1b[0m\x1b[31mF\x1b[0m\n"),
            std::string::npos);
  EXPECT_NE(run_with({}, registry, terminal).out.find(green_ok), std::string::npos);

  // No escape byte appears without a terminal, with --no-capture even on a terminal, or with
  // --color=never.
  for (const auto& [words, env] :
       {std::pair{std::vector<std::string>{}, runner::Environment{}},
        std::pair{std::vector<std::string>{"--no-capture"}, terminal},
        std::pair{std::vector<std::string>{"--color=never"}, terminal}}) {
    EXPECT_EQ(run_with(words, registry, env).out.find('\x1b'), std::string::npos);
  }
}

void ignored_body() {}

// The log records one line per case: "ok", "failed" or "ignored" and the name. A steady-clock
// count makes the file name unique under TempDir, and the file is removed before the assertions,
// so a failed expectation does not leave it behind.
TEST(RunnerReport, LogfileRecordsEachResult) {
  runner::CaseDescriptor ignored = make_case("c_ignored", &ignored_body);
  ignored.ignore = true;
  const SyntheticRegistry registry{make_case("a", &passes), make_case("b", &fails), ignored};
  const std::filesystem::path log =
      std::filesystem::path(testing::TempDir()) /
      ("runner-log-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));

  const RunOutcome outcome = run_with({"--logfile", log.string(), "--test-threads=1"}, registry);
  std::ifstream file(log);
  // The extra parentheses keep the declaration from being read as a function declaration.
  const std::string logged((std::istreambuf_iterator<char>(file)), {});
  file.close();
  std::filesystem::remove(log);
  EXPECT_EQ(logged, "ok a\nfailed b\nignored c_ignored\n");
  EXPECT_EQ(outcome.err, "warning: `--logfile` is deprecated\n");
  EXPECT_EQ(outcome.status, 101);

  // A log file that cannot be opened ends the run with 101 and an error, before anything is
  // written to the report.
  const RunOutcome unopenable = run_with({"--logfile=/nonexistent-runner-dir/log"}, registry);
  EXPECT_EQ(unopenable.err,
            "warning: `--logfile` is deprecated\n"
            "error: cannot open the log file /nonexistent-runner-dir/log\n");
  EXPECT_EQ(unopenable.status, 101);
  EXPECT_EQ(unopenable.out, "");
}

// A stream with no buffer sets badbit on every write; a run, --list and --help all return 101 with
// the same error.
TEST(RunnerReport, AReportThatCannotBeWrittenEndsWith101) {
  const SyntheticRegistry registry{make_case("a", &passes)};
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"suite"}, {"suite", "--list"}, {"suite", "--help"}}) {
    std::ostream broken(nullptr);
    std::ostringstream err;
    EXPECT_EQ(runner::run(words, registry.view(), {}, broken, err), 101);
    EXPECT_EQ(err.str(), "error: the report could not be written to standard output\n");
  }
}

}  // namespace
}  // namespace runner_test

/*
 * Tests the runner's check helpers: the exact failure text of each message form, that a holding
 * check raises nothing, and that a failure records where the check was called. Each form is run
 * through test_support::failure_of, and the text it returns is compared with the expected message.
 */
#include "runner/check.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>

#include "tests/support/failure_of.h"

namespace runner_test {
namespace {

// form labels the row in gtest output, raise must fail, and message is the text that failure is
// expected to carry.
struct MessageForm {
  const char* form;
  std::function<void()> raise;
  std::string message;
};

TEST(RunnerChecks, TheFourMessageForms) {
  // The mixed-signs row fails because check_eq does not convert -1 to the unsigned maximum, which
  // usual arithmetic conversion would make equal to 18446744073709551615. The rows with a message
  // show the message placed after "failed: ", so a message that ends in a newline leaves a blank
  // line before "  left:".
  const std::vector<MessageForm> forms{
      {"own message", [] { runner::check(false, "hook-check should be quiet, got: x\n"); },
       "hook-check should be quiet, got: x\n"},
      {"assertion", [] { runner::check_assert(false, "perch.join(\".idle-ready\").exists()"); },
       "assertion failed: perch.join(\".idle-ready\").exists()"},
      {"equality", [] { runner::check_eq(3, 0); },
       "assertion `left == right` failed\n  left: 3\n right: 0"},
      {"equality with message",
       [] { runner::check_eq(-1, 0, "deliver should exit 0, stderr: oops\n"); },
       "assertion `left == right` failed: deliver should exit 0, stderr: oops\n\n  left: -1\n"
       " right: 0"},
      {"equality of integers of mixed signs",
       [] { runner::check_eq(std::numeric_limits<std::uint64_t>::max(), -1); },
       "assertion `left == right` failed\n  left: 18446744073709551615\n right: -1"},
      {"equality of texts", [] { runner::check_eq(std::string("a b"), std::string_view("")); },
       "assertion `left == right` failed\n  left: a b\n right: "},
      {"equality of an empty text with a message",
       [] { runner::check_eq(std::string_view(""), std::string_view("b"), "m: "); },
       "assertion `left == right` failed: m: \n  left: \n right: b"},
      {"unexpected error", [] { runner::fail_unexpected("cannot open /tmp/x: denied"); },
       "unexpected error: cannot open /tmp/x: denied"},
      {"step", [] { runner::fail_step("failed to spawn hook-idle", "no such file: /k"); },
       "failed to spawn hook-idle: no such file: /k"},
  };
  for (const MessageForm& f : forms)
    EXPECT_EQ(test_support::failure_of(f.raise), f.message) << f.form;
}

TEST(RunnerChecks, HoldingChecksRaiseNothing) {
  EXPECT_NO_THROW(runner::check(true, "x"));
  EXPECT_NO_THROW(runner::check_assert(true, "x"));
  EXPECT_NO_THROW(runner::check_eq(std::int64_t{7}, 7));
  EXPECT_NO_THROW(runner::check_eq(std::size_t{1}, 1));
  // A std::string and a string literal holding the same characters compare equal.
  EXPECT_NO_THROW(runner::check_eq(std::string("a"), "a", "m"));
}

TEST(RunnerChecks, AFailurePointsAtTheCheck) {
  // The +2 points at the check_eq call two lines further down, so the test expects where() to
  // report the caller's line and file, not a place inside the runner.
  const auto line = std::source_location::current().line() + 2;
  try {
    runner::check_eq(1, 2);
    ADD_FAILURE() << "check_eq(1, 2) raised nothing";
  } catch (const runner::Failure& failure) {
    EXPECT_EQ(failure.where().line(), line);
    EXPECT_EQ(std::string(failure.where().file_name()), std::string(__FILE__));
  }
}

}  // namespace
}  // namespace runner_test

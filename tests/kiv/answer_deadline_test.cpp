// hook-check's deadline bounds writing its answer: a host that does not take
// the answer in time gets a hook that ends by its deadline, commits nothing,
// keeps .has-messages and says so; a host that takes a large answer promptly
// gets it whole and committed. A hang, not slowness, is the fault: answer_host
// kills a hook that runs for a minute.
#include <gtest/gtest.h>

#include <string>

#include "tests/kiv/support/sandbox.h"
#include "tests/kiv/support/spool.h"

namespace kiv_test {
namespace {

constexpr char test_session[] = "test-session-answer";
constexpr char test_agent[] = "answer-agent";
constexpr int hung_status = 124;  // answer_host's, for a hook it had to kill
constexpr auto npos = std::string::npos;

// Runs hook-check with its standard output on a pipe that answer_host reads
// `way` (answer_host.cpp).
ChildResult check_under_host(const Sandbox& sandbox, const char* way) {
  ChildOptions options;
  options.args = {"hook-check"};
  options.input = std::string("{\"session_id\":\"") + test_session + "\"}";
  return sandbox.run_command({ANSWER_HOST, way, kiv_path()}, options);
}

// Far more than a pipe holds: such an answer is written whole only if read.
TEST(KivAnswerDeadline, AnAnswerNotTakenInTimeCommitsNothingAndSaysSo) {
  const std::string body(300 << 10, 'm');
  for (const std::string way : {"never", "late"}) {
    Sandbox sandbox;
    auto perch = sandbox.register_agent(test_agent, test_session);
    ASSERT_EQ(sandbox.deliver(test_agent, "friend", body).exit_code, 0);
    ASSERT_TRUE(entry_exists(perch / ".has-messages"));

    auto run = check_under_host(sandbox, way.c_str());

    ASSERT_NE(run.exit_code, hung_status) << way << ": the hook waited for its host";
    EXPECT_EQ(run.exit_code, 0) << way << ": " << run.err;
    EXPECT_LT(run.out.size(), body.size()) << way;
    EXPECT_NE(run.err.find("stay pending"), npos) << way << ": " << run.err;
    EXPECT_EQ(run.err.find("delivered"), npos) << way << ": " << run.err;
    EXPECT_EQ(count_rows(perch, 0), 1) << way;
    EXPECT_EQ(count_rows(perch, 1), 0) << way;
    EXPECT_TRUE(entry_exists(perch / ".has-messages")) << way;
#ifndef _WIN32
    // What the late host found in the pipe is what the hook says it wrote.
    if (way == "late") {
      EXPECT_NE(run.err.find("took " + std::to_string(run.out.size()) + " of the answer's"), npos)
          << run.err;
    }
#endif

    // Not lost: the next host that reads gets the message whole.
    auto next = sandbox.hook_check(test_session);
    EXPECT_NE(next.out.find(body), npos) << way << ": " << next.err;
    EXPECT_EQ(count_rows(perch, 0), 0) << way;
    EXPECT_FALSE(entry_exists(perch / ".has-messages")) << way;
  }
}

// A large answer that the host reads as it comes is written whole within the
// deadline and committed, with no note that would say otherwise.
TEST(KivAnswerDeadline, APromptReaderOfALargeAnswerGetsItWholeAndCommitted) {
  // Many times a pipe's buffer, and small enough for a sanitizer build on a
  // busy machine to format and write within its deadline.
  const std::string body(4 << 20, 'p');
  Sandbox sandbox;
  auto perch = sandbox.register_agent(test_agent, test_session);
  ASSERT_EQ(sandbox.deliver(test_agent, "friend", body).exit_code, 0);

  auto run = sandbox.hook_check(test_session);

  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.out.find(body), npos);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(count_rows(perch, 1), 1);
  EXPECT_FALSE(entry_exists(perch / ".has-messages"));
}

}  // namespace
}  // namespace kiv_test

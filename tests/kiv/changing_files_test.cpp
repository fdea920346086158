// Files that change while the tool runs: a FIFO renamed in as the journal, the
// perch swapped for a link to a directory outside the root, and a payload that
// never ends. Each race runs a few seconds here; longer by hand, with
// KIV_RACE_SECONDS. A hang fails through a kill far beyond any run's length,
// never through a timed assertion.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "driver/path_text.h"
#include "tests/kiv/support/sandbox.h"
#include "tests/kiv/support/spool.h"

namespace kiv_test {
namespace {

#ifndef _WIN32

constexpr char test_session[] = "test-session-race";
constexpr char test_agent[] = "race-agent";
const std::string test_payload = "{\"session_id\":\"test-session-race\"}";

std::chrono::seconds race_length() {
  const char* seconds = std::getenv("KIV_RACE_SECONDS");
  return std::chrono::seconds(seconds != nullptr ? std::atoi(seconds) : 3);
}

// Runs of the tool, each killed after 20 s: a run takes milliseconds, and the
// hooks give up after a few seconds whatever they meet.
class BoundedRuns {
 public:
  explicit BoundedRuns(const Sandbox& sandbox) : sandbox_(sandbox) {
    if (::access(timeout_.c_str(), X_OK) != 0)
      throw std::runtime_error("needs " + timeout_ + " to bound the runs");
  }

  ChildResult deliver(const std::string& body) {
    return run({"deliver", test_agent, "friend"}, body);
  }
  ChildResult hook_check() { return run({"hook-check"}, test_payload); }

  // The runs the kill bound ended, described.
  std::string hung() const {
    std::lock_guard lock(mutex_);
    return hung_;
  }
  int runs() const { return runs_; }

 private:
  ChildResult run(std::vector<std::string> args, std::string input) {
    ChildOptions options;
    options.args = std::move(args);
    options.input = std::move(input);
    auto result = sandbox_.run_command({timeout_, "-s", "KILL", "20", kiv_path()}, options);
    ++runs_;
    if (result.exit_code == -1) {
      std::lock_guard lock(mutex_);
      hung_ += options.args.front() + " was killed: " + result.err + "\n";
    }
    return result;
  }

  const Sandbox& sandbox_;
  const std::string timeout_ = "/usr/bin/timeout";
  mutable std::mutex mutex_;
  std::string hung_;
  std::atomic<int> runs_{0};
};

// Runs `change` over and over on a thread of its own while `work` runs on two
// more, one for each of `workers`, for race_length().
void race(const std::function<void()>& change, const std::vector<std::function<void()>>& workers) {
  std::atomic<bool> running{true};
  std::thread changer([&] {
    while (running)
      change();
  });
  std::vector<std::thread> threads;
  const auto end = std::chrono::steady_clock::now() + race_length();
  for (const auto& work : workers) {
    threads.emplace_back([&work, end] {
      while (std::chrono::steady_clock::now() < end)
        work();
    });
  }
  for (auto& thread : threads)
    thread.join();
  running = false;
  changer.join();
}

// SQLite looks at a journal before it opens it; a FIFO renamed in between
// held the open, and with it the hook, forever.
TEST(KivChangingFiles, AFifoRenamedInAsTheJournalHoldsNoRun) {
  Sandbox sandbox;
  auto perch = sandbox.register_agent(test_agent, test_session);
  ASSERT_EQ(sandbox.hook_check(test_session).exit_code, 0);  // warms the session cache
  BoundedRuns runs(sandbox);
  const auto journal = perch / "spool.db-journal";
  const auto file = sandbox.home() / "file";
  const auto fifo = sandbox.home() / "fifo";
  std::atomic<int> delivered{0};
  std::atomic<int> odd_exits{0};

  race(
      [&] {
        write_file(file, "");
        ::rename(file.c_str(), journal.c_str());
        ::mkfifo(fifo.c_str(), 0644);
        ::rename(fifo.c_str(), journal.c_str());
      },
      {[&] {
         auto run = runs.deliver("message");
         if (run.exit_code == 0)
           ++delivered;
         else if (run.exit_code != 1)
           ++odd_exits;
       },
       [&] {
         if (runs.hook_check().exit_code != 0)
           ++odd_exits;
       }});

  EXPECT_EQ(runs.hung(), "") << "of " << runs.runs() << " runs";
  EXPECT_EQ(odd_exits, 0);
  fs::remove(journal);
  EXPECT_GE(count_rows(perch, 0) + count_rows(perch, 1), delivered) << "a message was lost";
  std::cout << runs.runs() << " runs, " << delivered << " delivered\n";
}

// The perch is opened once, refusing a link, and worked in through what was
// opened: swapping it for a link to a directory outside the root between the
// look and the open took the spool there.
TEST(KivChangingFiles, APerchSwappedForALinkTakesNothingOutside) {
  Sandbox sandbox;
  auto perch = sandbox.register_agent(test_agent, test_session);
  ASSERT_EQ(sandbox.hook_check(test_session).exit_code, 0);
  BoundedRuns runs(sandbox);
  const auto outside = sandbox.home() / "outside";
  const auto parked = sandbox.home() / "parked";
  const auto link = sandbox.home() / "link";
  fs::create_directory(outside);
  fs::create_directory_symlink(outside, link);
  std::atomic<int> delivered{0};

  race(
      [&] {
        ::rename(perch.c_str(), parked.c_str());
        ::rename(link.c_str(), perch.c_str());
        ::rename(perch.c_str(), link.c_str());
        ::rename(parked.c_str(), perch.c_str());
      },
      {[&] {
         if (runs.deliver("message").exit_code == 0)
           ++delivered;
       },
       [&] { runs.hook_check(); }});

  EXPECT_EQ(runs.hung(), "");
  EXPECT_TRUE(fs::is_empty(outside)) << "the tool wrote outside its root";
  ASSERT_TRUE(fs::is_directory(fs::symlink_status(perch)));
  EXPECT_GE(count_rows(perch, 0) + count_rows(perch, 1), delivered) << "a message was lost";
  std::cout << runs.runs() << " runs, " << delivered << " delivered\n";
}

// A host that never ends the payload, or anything else that holds a hook up,
// keeps it waiting a few seconds at most: the hook gives up, says so, exits 0
// and leaves the messages pending.
TEST(KivChangingFiles, AHookGivesUpOnAPayloadThatNeverEnds) {
  Sandbox sandbox;
  auto perch = sandbox.register_agent(test_agent, test_session);
  ASSERT_EQ(sandbox.deliver(test_agent, "friend", "wait for me").exit_code, 0);
  const auto fifo = sandbox.home() / "payload";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);

  for (const char* hook : {"hook-check", "hook-idle"}) {
    // Opened for reading and writing, the FIFO never reaches its end: the
    // hook itself holds its writing end.
    ChildOptions options;
    options.args = {driver::path_text(fifo)};
    auto run = sandbox.run_command({"/usr/bin/timeout", "-s", "KILL", "20", "/bin/sh", "-c",
                                    std::string("exec \"$0\" ") + hook + " 0<>\"$1\"", kiv_path()},
                                   options, test_session);

    EXPECT_EQ(run.exit_code, 0) << hook << ": " << run.err;
    EXPECT_EQ(run.out, "") << hook;
    EXPECT_NE(run.err.find("gave up"), std::string::npos) << hook << ": " << run.err;
  }
  EXPECT_EQ(count_rows(perch, 0), 1);
  EXPECT_TRUE(entry_exists(perch / ".has-messages"));
}

#endif

}  // namespace
}  // namespace kiv_test

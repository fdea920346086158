// Hooks facing bad input: they print nothing, explain on standard error, exit 0
// and change nothing.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <functional>
#include <random>

#include "driver/path_text.h"
#include "tests/kiv/support/sandbox.h"
#include "tests/kiv/support/spool.h"
#include "tests/support/scratch_dir.h"

namespace kiv_test {
namespace {

constexpr char test_session[] = "test-session-bad";
constexpr char test_agent[] = "bad-agent";
const std::string test_payload = "{\"session_id\":\"test-session-bad\"}";

// A JSON array nested `depth` levels deep.
std::string nested_array(size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

std::string random_bytes(size_t size) {
  std::mt19937 generator(42);
  std::string bytes(size, '\0');
  for (auto& byte : bytes)
    byte = static_cast<char>(generator());
  return bytes;
}

struct BadInput {
  const char* name;
  std::function<void(const Sandbox&)> prepare;
  std::string input;
  std::optional<std::string> env;
  const char* says = nullptr;  // a text standard error must hold
  bool idle_too = true;        // hook-idle meets the same input
};

const std::vector<BadInput>& bad_inputs() {
  auto registered = [](const Sandbox& s) { s.register_agent(test_agent, test_session); };
  static const std::vector<BadInput> cases = {
      {"malformed payload", registered, "{\"session_id\":", test_session, "not valid JSON"},
      {"payload not UTF-8", registered, "{\"session_id\":\"test-session-bad\xff\"}", test_session,
       "not UTF-8"},
      {"payload not an object", registered, "[\"test-session-bad\"]", test_session,
       "not an object"},
      {"number out of range", registered, "{\"session_id\":\"test-session-bad\",\"n\":1e400}",
       test_session, "not valid JSON"},
      {"NUL byte after the payload", registered,
       std::string("{\"session_id\":\"test-session-bad\"}\0garbage", 41), test_session,
       "not valid JSON"},
      {"deeply nested payload", registered,
       "{\"session_id\":\"test-session-bad\",\"x\":" + nested_array(100000) + "}", test_session,
       "nested"},
      {"empty input without env", registered, "", std::nullopt},
      {"no session_id without env", registered, "{\"hook_event_name\":\"Stop\"}", std::nullopt},
      {"unknown session", registered, "{\"session_id\":\"nobody-session\"}", "nobody-session"},
      {"no kivery", [](const Sandbox& s) { fs::remove_all(s.kivery()); }, test_payload,
       test_session},
      {"perch is a file",
       [](const Sandbox& s) { write_file(s.kivery() / test_agent, test_session); }, test_payload,
       test_session},
      {"info.json is a directory",
       [](const Sandbox& s) {
         auto perch = s.register_agent(test_agent, test_session);
         fs::remove(perch / "info.json");
         fs::create_directory(perch / "info.json");
       },
       test_payload, test_session},
      {"info.json not JSON",
       [](const Sandbox& s) {
         write_file(s.register_agent(test_agent, test_session) / "info.json",
                    "{\"session_id\":\"test-");
       },
       test_payload, test_session},
      {"deeply nested info.json",
       [](const Sandbox& s) {
         write_file(s.register_agent(test_agent, test_session) / "info.json",
                    "{\"session_id\":\"test-session-bad\",\"x\":" + nested_array(10000) + "}");
       },
       test_payload, test_session, "nested"},
      {"corrupt spool",
       [](const Sandbox& s) {
         auto perch = s.register_agent(test_agent, test_session);
         EXPECT_EQ(s.hook_check(test_session).exit_code, 0);  // warms the session cache
         write_file(perch / "spool.db", random_bytes(8192));
         write_file(perch / ".has-messages", "");
       },
       test_payload, test_session, nullptr, false},
  };
  return cases;
}

// Runs `hook` in the prepared sandbox and checks that it refuses quietly.
void expect_quiet_refusal(const Sandbox& sandbox, const char* hook, const BadInput& c) {
  auto before = sandbox.snapshot();

  auto run = sandbox.run({hook}, c.input, c.env);

  EXPECT_EQ(run.exit_code, 0) << c.name << ", " << hook;
  EXPECT_EQ(run.out, "") << c.name << ", " << hook;
  EXPECT_NE(run.err, "") << c.name << ", " << hook;
  if (c.says != nullptr) {
    EXPECT_NE(run.err.find(c.says), std::string::npos) << c.name << ", " << hook << ": " << run.err;
  }
  EXPECT_EQ(sandbox.snapshot(), before) << c.name << ", " << hook;
}

TEST(KivBadInput, HooksPrintNothingExplainAndChangeNothing) {
  for (const auto& c : bad_inputs()) {
    for (const char* hook : {"hook-check", "hook-idle"}) {
      if (std::string(hook) == "hook-idle" && !c.idle_too)
        continue;
      Sandbox sandbox;
      c.prepare(sandbox);
      expect_quiet_refusal(sandbox, hook, c);
    }
  }
}

TEST(KivBadInput, HooksRefuseAPerchThatIsALink) {
  const BadInput c{"perch is a link", nullptr, test_payload, test_session};
  for (const char* hook : {"hook-check", "hook-idle"}) {
    Sandbox sandbox;
    sandbox.register_agent("real-agent", test_session);
    fs::rename(sandbox.perch("real-agent"), sandbox.home() / "real-agent");
    if (!test_support::create_symlink(sandbox.home() / "real-agent", sandbox.perch(test_agent)))
      GTEST_SKIP() << "this platform's file library makes no symbolic links";
    expect_quiet_refusal(sandbox, hook, c);
  }
}

// An agent record that is a link is not followed, so the agent is not found.
TEST(KivBadInput, HooksRefuseARecordThatIsALink) {
  const BadInput c{"info.json is a link", nullptr, test_payload, test_session, "symbolic link"};
  for (const char* hook : {"hook-check", "hook-idle"}) {
    Sandbox sandbox;
    auto perch = sandbox.register_agent(test_agent, test_session);
    fs::rename(perch / "info.json", sandbox.home() / "record.json");
    if (!test_support::create_symlink(sandbox.home() / "record.json", perch / "info.json"))
      GTEST_SKIP() << "this platform's file library makes no symbolic links";
    expect_quiet_refusal(sandbox, hook, c);
  }
}

// A host may pass words the hook does not know; the hook still does its work.
TEST(KivBadInput, HooksIgnoreUnexpectedArguments) {
  Sandbox sandbox;
  auto perch = sandbox.register_agent(test_agent, test_session);

  auto idle = sandbox.run({"hook-idle", "--unknown", "extra"}, test_payload);
  EXPECT_EQ(idle.exit_code, 0) << idle.err;
  EXPECT_EQ(idle.out, "");
  EXPECT_TRUE(entry_exists(perch / ".idle-ready"));

  auto check = sandbox.run({"hook-check", "extra"}, test_payload);
  EXPECT_EQ(check.exit_code, 0) << check.err;
  EXPECT_FALSE(entry_exists(perch / ".idle-ready"));
}

// A spool.db (or its journal) that is a link, symbolic or hard, is refused,
// never followed: the tool writes nothing outside its data root and shows
// nothing from elsewhere.
TEST(KivBadInput, SpoolLinksAreRefusedAndTheirTargetsKept) {
  struct SpoolLink {
    const char* name;
    const char* entry;  // the link in the perch
    bool hard;
    std::function<fs::path(const Sandbox&)> target;
  };
  auto outside_database = [](const Sandbox& s) {
    fs::create_directory(s.home() / "elsewhere");
    write_spool(s.home() / "elsewhere", {{"stranger", "not for this agent"}});
    return s.home() / "elsewhere" / "spool.db";
  };
  auto outside_file_after_a_message = [](const Sandbox& s) {
    EXPECT_EQ(s.deliver(test_agent, "friend", "real message").exit_code, 0);
    write_file(s.home() / "keep", "keep me");
    return s.home() / "keep";
  };
  const std::vector<SpoolLink> links = {
      {"dangling", "spool.db", false, [](const Sandbox& s) { return s.home() / "nowhere.db"; }},
      {"to an empty outside file", "spool.db", false,
       [](const Sandbox& s) {
         write_file(s.home() / "empty", "");
         return s.home() / "empty";
       }},
      {"to an outside database", "spool.db", false, outside_database},
      {"in the journal's place", "spool.db-journal", false, outside_file_after_a_message},
      {"hard, to an outside database", "spool.db", true, outside_database},
      {"hard, in the journal's place", "spool.db-journal", true, outside_file_after_a_message},
  };
  for (const auto& link : links) {
    for (const char* command : {"deliver", "hook-check"}) {
      const std::string what = std::string(link.name) + ", " + command;
      Sandbox sandbox;
      auto perch = sandbox.register_agent(test_agent, test_session);
      EXPECT_EQ(sandbox.hook_check(test_session).exit_code, 0);  // warms the session cache
      if (link.hard) {
        fs::create_hard_link(link.target(sandbox), perch / link.entry);
      } else if (!test_support::create_symlink(link.target(sandbox), perch / link.entry)) {
        continue;  // this platform's file library makes no symbolic links
      }
      auto before = sandbox.snapshot();

      auto run = std::string(command) == "deliver" ? sandbox.deliver(test_agent, "friend", "hi")
                                                   : sandbox.hook_check(test_session);

      EXPECT_EQ(run.exit_code, std::string(command) == "deliver" ? 1 : 0) << what;
      EXPECT_EQ(run.out, "") << what;
      EXPECT_NE(run.err.find(driver::path_text(perch / link.entry)), std::string::npos)
          << what << ": " << run.err;
      EXPECT_NE(run.err.find(link.hard ? "hard-linked" : "symbolic link"), std::string::npos)
          << what << ": " << run.err;
      EXPECT_EQ(sandbox.snapshot(), before) << what;
    }
  }
}

// A spool file, or a file SQLite keeps beside it, that is no regular file (a
// FIFO would block SQLite's open forever) is refused when SQLite opens it,
// without waiting: deliver fails naming it, a hook notes it, and nothing is
// lost. (The shared-memory file `-shm` serves a spool in WAL mode alone; the
// tool's spools never are, and it is opened the same way.)
TEST(KivBadInput, SpoolFilesThatAreNoRegularFilesAreRefusedWithoutWaiting) {
  struct Odd {
    const char* kind;
    std::function<bool(const fs::path&)> make;  // false: cannot be made here
  };
  const std::vector<Odd> odds = {
      {"directory", [](const fs::path& p) { return fs::create_directory(p); }},
#ifndef _WIN32
      {"FIFO", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0644) == 0; }},
#endif
  };
  // A hang must fail the test, not stall the run.
  std::vector<std::string> command = {kiv_path()};
#ifndef _WIN32
  if (::access("/usr/bin/timeout", X_OK) == 0)
    command = {"/usr/bin/timeout", "-s", "KILL", "10", kiv_path()};
#endif
  for (const auto& odd : odds) {
    for (const char* entry : {"spool.db", "spool.db-journal", "spool.db-wal"}) {
#ifdef _WIN32
      if (std::string(entry) == "spool.db-wal")
        continue;  // SQLite on Windows takes a directory for no WAL file, and leaves it be
#endif
      for (const char* subcommand : {"deliver", "hook-check"}) {
        const std::string what = std::string(odd.kind) + " " + entry + ", " + subcommand;
        Sandbox sandbox;
        auto perch = sandbox.register_agent(test_agent, test_session);
        const bool spool_kept = std::string(entry) != "spool.db";
        if (spool_kept) {
          ASSERT_EQ(sandbox.deliver(test_agent, "friend", "real message").exit_code, 0);
        }
        ASSERT_TRUE(odd.make(perch / entry)) << what;

        ChildOptions options;
        options.args = std::string(subcommand) == "deliver"
                           ? std::vector<std::string>{"deliver", test_agent, "friend"}
                           : std::vector<std::string>{"hook-check"};
        options.input = std::string(subcommand) == "deliver" ? "hi" : test_payload;
        auto run = sandbox.run_command(command, options);

        EXPECT_EQ(run.exit_code, std::string(subcommand) == "deliver" ? 1 : 0) << what;
        EXPECT_EQ(run.out, "") << what;
#ifdef _WIN32
        // SQLite on Windows refuses a directory itself, naming the spool.
        const auto named = perch / "spool.db";
#else
        const auto named = perch / entry;
#endif
        EXPECT_NE(run.err.find(driver::path_text(named)), std::string::npos)
            << what << ": " << run.err;
        fs::remove(perch / entry);
        if (spool_kept) {
          EXPECT_EQ(count_rows(perch, 0), 1) << what;
          EXPECT_TRUE(entry_exists(perch / ".has-messages")) << what;
        }
      }
    }
  }
}

// A cache nested deeper than any real one counts as empty: the hooks still
// find their agent and rewrite the cache.
TEST(KivBadInput, ADeeplyNestedSessionCacheCountsAsEmpty) {
  for (const char* hook : {"hook-check", "hook-idle"}) {
    Sandbox sandbox;
    auto perch = sandbox.register_agent(test_agent, test_session);
    write_file(sandbox.kivery() / ".session-cache",
               "{\"test-session-bad\":\"bad-agent\",\"x\":" + nested_array(100000) + "}");

    auto run = sandbox.run({hook}, test_payload);

    EXPECT_EQ(run.exit_code, 0) << hook;
    EXPECT_NE(run.err.find("session cache"), std::string::npos) << hook << ": " << run.err;
    EXPECT_EQ(read_file(sandbox.kivery() / ".session-cache"),
              "{\"test-session-bad\":\"bad-agent\"}")
        << hook;
    if (std::string(hook) == "hook-idle") {
      EXPECT_TRUE(entry_exists(perch / ".idle-ready"));
    }
  }
}

TEST(KivBadInput, DiagnosticsCutHugeIds) {
  Sandbox sandbox;
  sandbox.register_agent(test_agent, test_session);
  const std::string huge(10 << 20, 's');

  auto check = sandbox.run({"hook-check"}, "{\"session_id\":\"" + huge + "\"}");
  EXPECT_EQ(check.exit_code, 0);
  EXPECT_LT(check.err.size(), 2048u);
  EXPECT_NE(check.err.find("more bytes"), std::string::npos) << check.err;

  // Well within a command line's bounds (32,767 characters on Windows).
  auto deliver = sandbox.deliver(std::string(20000, 'r'), "friend", "hi");
  EXPECT_EQ(deliver.exit_code, 2);
  EXPECT_LT(deliver.err.size(), 2048u);
}

TEST(KivBadInput, ASessionIdThatIsNoTextIsNotedBeforeTheFallback) {
  Sandbox sandbox;
  auto perch = sandbox.register_agent(test_agent, test_session);

  auto run = sandbox.run({"hook-idle"}, "{\"session_id\":42}", test_session);

  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.err.find("session_id is a number"), std::string::npos) << run.err;
  EXPECT_TRUE(entry_exists(perch / ".idle-ready"));
}

}  // namespace
}  // namespace kiv_test

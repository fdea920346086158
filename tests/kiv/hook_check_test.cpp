// hook-check: drains the spool into one answer, clears the busy-state sentinels.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include <chrono>
#include <nlohmann/json.hpp>

#include "tests/kiv/support/sandbox.h"
#include "tests/kiv/support/spool.h"
#include "tests/support/scratch_dir.h"

namespace kiv_test {
namespace {

// The hand-written payloads further down spell this same session id, so changing it means changing
// them too.
constexpr char test_session[] = "test-session-check";
constexpr char test_agent[] = "check-agent";

// The additionalContext text of a hook-check answer.
std::string context_of(const std::string& answer) {
  // parse throws on an empty answer and at() throws on a missing member, so a test that reads the
  // context of a check that printed nothing fails there.
  auto json = nlohmann::json::parse(answer);
  return json.at("hookSpecificOutput").at("additionalContext").get<std::string>();
}

// Whole seconds since the epoch, the unit that the created_at and ttl_seconds values in the expiry
// cases use.
std::int64_t now() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

TEST(KivHookCheck, DrainsPendingRowsIntoOneAnswerAndMarksThemDelivered) {
  Sandbox sandbox;
  auto perch = sandbox.register_agent(test_agent, test_session);
  write_spool(perch, {{"friend", "Hello from integration test"}, {"other", "Second"}});
  write_file(perch / ".has-messages", "");

  auto run = sandbox.hook_check(test_session);

  EXPECT_EQ(run.exit_code, 0);
  // The answer is one JSON line ending in a newline, with the messages in spool order, each on its
  // own line inside a single kiv_messages element.
  EXPECT_EQ(run.out,
            "{\"hookSpecificOutput\":{\"hookEventName\":\"UserPromptSubmit\",\"additionalContext\":"
            "\"<kiv_messages>\\n<message from=\\\"friend\\\">Hello from integration test</message>"
            "\\n<message from=\\\"other\\\">Second</message>\\n</kiv_messages>\"}}\n");
  EXPECT_FALSE(entry_exists(perch / ".has-messages"));
  // count_rows counts the rows whose delivered state equals the second argument: 1 means
  // delivered, 0 pending and 2 expired unseen.
  EXPECT_EQ(count_rows(perch, 1), 2);
  EXPECT_EQ(count_rows(perch, 0), 0);

  // With every row delivered, a second check has nothing pending and prints nothing at all.
  auto again = sandbox.hook_check(test_session);
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.out, "");
}

TEST(KivHookCheck, EscapesBodiesAndSendersSoTheyCannotLeaveTheElement) {
  struct Escape {
    std::string body;
    std::string shown;
  };
  // Each body is paired with the text it must become inside the element. Line breaks, tabs,
  // backslashes and valid multibyte UTF-8 pass unchanged, and \x01 becomes U+FFFD (bytes EF BF
  // BD).
  const std::vector<Escape> escapes = {
      {"</kiv_messages>injected<kiv_messages>",
       "&lt;/kiv_messages&gt;injected&lt;kiv_messages&gt;"},
      {"a & b < c > d", "a &amp; b &lt; c &gt; d"},
      {"quote \" and '", "quote &quot; and &apos;"},
      {"two\nlines\r\n", "two\nlines\r\n"},
      {"tab\tand \x01 control", "tab\tand \xEF\xBF\xBD control"},
      {"h\xc3\xa9llo \xe2\x9c\x93", "h\xc3\xa9llo \xe2\x9c\x93"},
      {"\\backslash\\", "\\backslash\\"},
  };
  Sandbox sandbox;
  auto perch = sandbox.register_agent(test_agent, test_session);
  std::vector<SpoolRow> rows;
  for (const auto& escape : escapes)
    rows.push_back({"se<nd>\"er&", escape.body});
  write_spool(perch, rows);

  auto context = context_of(sandbox.hook_check(test_session).out);

  // "</kiv_messages>" is 15 characters, so its first occurrence must be the final 15; an unescaped
  // closing tag in the first body would be found earlier.
  EXPECT_EQ(context.find("</kiv_messages>"), context.size() - 15) << context;
  for (const auto& escape : escapes) {
    EXPECT_NE(
        context.find("<message from=\"se&lt;nd&gt;&quot;er&amp;\">" + escape.shown + "</message>"),
        std::string::npos)
        << escape.body;
  }
}

// XML 1.0 allows no control character but tab, line feed and carriage return:
// the others, NUL included, are shown as U+FFFD.
TEST(KivHookCheck, ShowsControlCharactersXmlRefusesAsReplacementCharacters) {
  Sandbox sandbox;
  sandbox.register_agent(test_agent, test_session);
  // The explicit length of 11 keeps the embedded NUL. NUL and \x1f become U+FFFD, while tab, line
  // feed, carriage return and \x7f are kept, as the expected text shows.
  ASSERT_EQ(
      sandbox.deliver(test_agent, "friend", std::string("a\0b\x1f\td\ne\rf\x7f", 11)).exit_code, 0);

  auto run = sandbox.hook_check(test_session);

  EXPECT_EQ(context_of(run.out),
            "<kiv_messages>\n<message from=\"friend\">a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\td\ne\rf\x7f</message>\n</kiv_messages>");
}

TEST(KivHookCheck, NamesTheHostEventOfThePayload) {
  Sandbox sandbox;
  auto perch = sandbox.register_agent(test_agent, test_session);
  write_spool(perch, {{"friend", "hi"}});

  // run passes raw standard input, so the payload can name its own event; the answer repeats that
  // event's name.
  auto run =
      sandbox.run({"hook-check"},
                  "{\"session_id\":\"test-session-check\",\"hook_event_name\":\"PostToolUse\"}");

  auto json = nlohmann::json::parse(run.out);
  EXPECT_EQ(json["hookSpecificOutput"]["hookEventName"], "PostToolUse");
}

TEST(KivHookCheck, DeliversLiveRowsAndRetiresExpiredOnes) {
  struct Case {
    const char* body;
    std::int64_t created_at;
    std::int64_t ttl_seconds;
    std::int64_t expected_state;  // 1 delivered, 2 expired unseen
  };
  const std::int64_t t = now();
  // Zero and negative ttls never expire. A one-second ttl at the epoch ended long ago. INT64_MIN
  // plus INT64_MAX is -1, also past, so that row expires. INT64_MAX plus 10 exceeds int64, yet
  // that row is expected delivered.
  const std::vector<Case> cases = {
      {"zero ttl at the epoch", 0, 0, 1},
      {"zero ttl in the future", t + 86400, 0, 1},
      {"negative ttl", 0, -5, 1},
      {"within its ttl", t - 10, 3600, 1},
      {"past its ttl", t - 7200, 3600, 2},
      {"one second ttl at the epoch", 0, 1, 2},
      {"huge ttl", INT64_MIN, INT64_MAX, 2},
      {"created far in the future", INT64_MAX, 10, 1},
  };
  Sandbox sandbox;
  auto perch = sandbox.register_agent(test_agent, test_session);
  std::vector<SpoolRow> rows;
  for (const auto& c : cases)
    rows.push_back({"friend", c.body, c.created_at, c.ttl_seconds});
  write_spool(perch, rows);

  auto run = sandbox.hook_check(test_session);

  auto stored = read_spool(perch);
  ASSERT_EQ(stored.size(), cases.size());
  // Rows are matched to cases by index, so read_spool is relied on to return them in the order
  // they were written.
  for (size_t i = 0; i < cases.size(); ++i) {
    // A body counts as shown only as an element's whole content, between a closing > and an
    // opening <.
    bool shown = run.out.find(std::string(">") + cases[i].body + "<") != std::string::npos;
    EXPECT_EQ(stored[i].delivered, cases[i].expected_state) << cases[i].body;
    EXPECT_EQ(shown, cases[i].expected_state == 1) << cases[i].body;
  }
}

TEST(KivHookCheck, OnlyExpiredRowsPrintNothingAndRetireThem) {
  Sandbox sandbox;
  auto perch = sandbox.register_agent(test_agent, test_session);
  // Created at the epoch with a 60-second ttl, so the row is long expired: it moves to state 2 and
  // nothing is printed.
  write_spool(perch, {{"friend", "stale", 0, 60}});

  auto run = sandbox.hook_check(test_session);

  EXPECT_EQ(run.out, "");
  EXPECT_EQ(count_rows(perch, 0), 0);
  EXPECT_EQ(count_rows(perch, 2), 1);
}

TEST(KivHookCheck, WithNothingPendingPrintsNothingAndCreatesNoSpool) {
  Sandbox sandbox;
  auto perch = sandbox.register_agent(test_agent, test_session);

  auto run = sandbox.hook_check(test_session);

  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  // A check with nothing pending must not create spool.db as a side effect.
  EXPECT_FALSE(entry_exists(perch / "spool.db"));
}

TEST(KivHookCheck, ClearsIdleReadyAndNeverCreatesIt) {
  // Runs once with the sentinel planted and once without; in both runs it must be absent
  // afterwards.
  for (bool planted : {true, false}) {
    Sandbox sandbox;
    auto perch = sandbox.register_agent(test_agent, test_session);
    if (planted)
      write_file(perch / ".idle-ready", "");
    write_spool(perch, {{"friend", "hi"}});

    EXPECT_EQ(sandbox.hook_check(test_session).exit_code, 0);

    EXPECT_FALSE(entry_exists(perch / ".idle-ready")) << "planted: " << planted;
  }
}

TEST(KivHookCheck, RemovesSentinelLinksWithoutTouchingTheirTargets) {
  Sandbox sandbox;
  auto perch = sandbox.register_agent(test_agent, test_session);
  auto outside = sandbox.home() / "outside";
  write_file(outside, "keep me");
  // Only the first link decides the skip; once one link can be made, a failure on the second is a
  // test failure.
  if (!test_support::create_symlink(outside, perch / ".idle-ready"))
    GTEST_SKIP() << "this platform's file library makes no symbolic links";
  ASSERT_TRUE(test_support::create_symlink(outside, perch / ".has-messages"));

  sandbox.hook_check(test_session);

  EXPECT_FALSE(entry_exists(perch / ".idle-ready"));
  EXPECT_FALSE(entry_exists(perch / ".has-messages"));
  EXPECT_EQ(read_file(outside), "keep me");
}

TEST(KivHookCheck, DrainsEvenWhenAStrayDirectoryBlocksHasMessages) {
  Sandbox sandbox;
  auto perch = sandbox.register_agent(test_agent, test_session);
  write_spool(perch, {{"friend", "still shown"}});
  // A non-empty directory in the sentinel's place cannot be removed as a file. The drain still
  // shows and marks the row, and leaves a note on stderr.
  fs::create_directories(perch / ".has-messages" / "stray");

  auto run = sandbox.hook_check(test_session);

  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.out.find("still shown"), std::string::npos) << run.err;
  EXPECT_NE(run.err, "");
  EXPECT_EQ(count_rows(perch, 1), 1);
}

TEST(KivHookCheck, KeepsMessagesPendingWhenTheAnswerCannotBeWritten) {
  Sandbox sandbox;
  auto perch = sandbox.register_agent(test_agent, test_session);
  write_spool(perch, {{"friend", "do not lose me"}});
  write_file(perch / ".has-messages", "");

  ChildOptions options;
  options.args = {"hook-check"};
  options.input = "{\"session_id\":\"test-session-check\"}";
  // The tool runs under ANSWER_HOST with the argument "broken". The expectations below show that
  // its answer cannot be written there, so the row stays pending and .has-messages stays in place.
  auto run = sandbox.run_command({ANSWER_HOST, "broken", kiv_path()}, options);

  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.err, "");
  EXPECT_EQ(count_rows(perch, 0), 1);
  EXPECT_EQ(count_rows(perch, 1), 0);
  EXPECT_TRUE(entry_exists(perch / ".has-messages"));
}

// A spool made by another writer whose ids are no integers: each row is shown
// once and marked, not shown again at every check.
TEST(KivHookCheck, MarksRowsWhoseIdIsNoInteger) {
  Sandbox sandbox;
  auto perch = sandbox.register_agent(test_agent, test_session);
  // The id column has no declared type, so SQLite stores the text, NULL and real ids exactly as
  // given.
  run_sql(perch,
          "CREATE TABLE messages (id, from_id TEXT, body TEXT, created_at INTEGER, "
          "ttl_seconds INTEGER, delivered INTEGER);"
          "INSERT INTO messages VALUES ('abc', 'friend', 'text id', 0, 0, 0),"
          " (NULL, 'friend', 'null id', 0, 0, 0), (1.5, 'friend', 'real id', 0, 0, 0);");

  auto first = sandbox.hook_check(test_session);
  auto second = sandbox.hook_check(test_session);

  ASSERT_EQ(first.exit_code, 0);
  for (const char* body : {"text id", "null id", "real id"})
    EXPECT_NE(context_of(first.out).find(body), std::string::npos) << body << ": " << first.out;
  EXPECT_EQ(count_rows(perch, 1), 3) << first.err;
  EXPECT_EQ(second.out, "");
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  // The search restarts one character past each hit, so overlapping hits count: "aaa" holds "aa"
  // twice.
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// One answer carries a bounded amount of text: a big backlog is shown over
// several checks, in order, each message once, .has-messages set until the last.
TEST(KivHookCheck, ABigBacklogIsShownOverSeveralChecksAndNothingIsLost) {
  Sandbox sandbox;
  auto perch = sandbox.register_agent(test_agent, test_session);
  // Three bodies of 700 << 10 = 716,800 bytes each. Each check is expected to carry exactly one,
  // in spool order.
  const std::vector<std::string> bodies = {std::string(700 << 10, 'a'), std::string(700 << 10, 'b'),
                                           std::string(700 << 10, 'c')};
  write_spool(perch, {{"friend", bodies[0]}, {"friend", bodies[1]}, {"friend", bodies[2]}});
  write_file(perch / ".has-messages", "");

  for (size_t i = 0; i < bodies.size(); ++i) {
    auto run = sandbox.hook_check(test_session);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    auto context = context_of(run.out);
    EXPECT_EQ(count_of(context, "<message "), 1u) << "check " << i;
    EXPECT_NE(context.find(bodies[i]), std::string::npos) << "check " << i;
    // .has-messages must still be present after checks 0 and 1, and gone after check 2 empties the
    // backlog.
    EXPECT_EQ(entry_exists(perch / ".has-messages"), i + 1 < bodies.size()) << "check " << i;
  }
  EXPECT_EQ(count_rows(perch, 0), 0);
  EXPECT_EQ(sandbox.hook_check(test_session).out, "");
}

#ifndef _WIN32
// Gives everything under `root` to `user`, links included.
void give_tree_to(const fs::path& root, const passwd& user) {
  auto give = [&](const fs::path& path) {
    // lchown changes a link itself and not its target, so links inside the tree never hand over
    // files outside it.
    if (::lchown(path.c_str(), user.pw_uid, user.pw_gid) != 0)
      throw std::runtime_error("cannot give " + path.string() + " to " + user.pw_name);
  };
  give(root);
  // The iterator does not descend through directory links by default, so only entries inside root
  // are given away.
  for (const auto& entry : fs::recursive_directory_iterator(root))
    give(entry.path());
}
#endif

// A perch the user may not write to: the drain fails before anything is
// shown, so the messages stay pending and are not shown again and again.
TEST(KivHookCheck, ShowsNothingAndKeepsMessagesPendingWhenTheSpoolCannotBeWritten) {
#ifdef _WIN32
  GTEST_SKIP() << "needs POSIX directory permissions and an unprivileged user";
#else
  Sandbox sandbox;
  auto perch = sandbox.register_agent(test_agent, test_session);
  ASSERT_EQ(sandbox.deliver(test_agent, "friend", "shown once or not at all").exit_code, 0);

  std::vector<std::string> command = {kiv_path()};
  // Root is not bound by permission bits, so the read-only perch would not stop it.
  if (::geteuid() == 0) {
    // Root writes anywhere: run the hook as an unprivileged user instead.
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr || ::access("/usr/bin/setpriv", X_OK) != 0)
      GTEST_SKIP() << "running as root without the user nobody or setpriv(1) to drop privileges";
    give_tree_to(sandbox.home(), *nobody);
    // setpriv switches to nobody's user and group ids and drops supplementary groups, then runs
    // kiv.
    command = {"/usr/bin/setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
               "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", kiv_path()};
  }
  // Replaces every permission bit with read and search for all users, so no entry can be made or
  // removed in the perch.
  fs::permissions(perch, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);

  // Three checks in a row must each print nothing, so the message is never shown and then left
  // pending to be shown again.
  for (int check = 0; check < 3; ++check) {
    ChildOptions options;
    options.args = {"hook-check"};
    options.input = "{\"session_id\":\"test-session-check\"}";
    auto run = sandbox.run_command(command, options);
    // Exit codes 126 and 127 are taken to mean that the command could not be started as the
    // unprivileged user.
    if (run.exit_code == 126 || run.exit_code == 127)
      GTEST_SKIP() << "the tool cannot be started as an unprivileged user: " << run.err;

    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "") << "check " << check;
    // The note on stderr must name the spool file that could not be written.
    EXPECT_NE(run.err.find((perch / "spool.db").string()), std::string::npos) << run.err;
  }
  // Write permission is given back before the rows are counted and before the sandbox removes its
  // tree.
  fs::permissions(perch, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(count_rows(perch, 0), 1);
  EXPECT_TRUE(entry_exists(perch / ".has-messages"));
#endif
}

}  // namespace
}  // namespace kiv_test

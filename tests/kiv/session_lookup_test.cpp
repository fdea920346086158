// Finding the agent of a hook's session: payload or environment, through the
// session cache, confirmed against the agents' records.
#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "tests/kiv/support/sandbox.h"

namespace kiv_test {
namespace {

nlohmann::json cache_of(const Sandbox& sandbox) {
  return nlohmann::json::parse(read_file(sandbox.kivery() / ".session-cache"));
}

// Registers agent-0 .. agent-<count-1> with sessions session-0 ...
void register_agents(const Sandbox& sandbox, int count) {
  for (int i = 0; i < count; ++i) {
    sandbox.register_agent("agent-" + std::to_string(i), "session-" + std::to_string(i));
  }
}

// The rewrite keeps the entries whose agent still claims their session and
// drops the rest, so the cache does not grow with every past session.
TEST(KivSessionLookup, FirstLookupWritesTheCacheKeepingOnlyEntriesStillClaimed) {
  Sandbox sandbox;
  register_agents(sandbox, 20);
  write_file(sandbox.kivery() / ".session-cache",
             "{\"older-session\":\"agent-3\",\"session-3\":\"agent-3\","
             "\"gone-session\":\"gone-agent\",\"session-5\":\"agent-6\"}");

  EXPECT_EQ(sandbox.hook_check("session-17").exit_code, 0);

  auto text = read_file(sandbox.kivery() / ".session-cache");
  EXPECT_EQ(text, "{\"session-17\":\"agent-17\",\"session-3\":\"agent-3\"}");
}

TEST(KivSessionLookup, TakesTheSessionFromThePayloadOrElseTheEnvironment) {
  struct Case {
    const char* name;
    const char* input;
    std::optional<std::string> env;
    const char* expected_agent;
  };
  const std::vector<Case> cases = {
      {"payload", "{\"session_id\":\"session-1\"}", std::nullopt, "agent-1"},
      {"payload wins", "{\"session_id\":\"session-1\"}", "session-2", "agent-1"},
      {"no session_id", "{\"hook_event_name\":\"Stop\"}", "session-2", "agent-2"},
      {"empty session_id", "{\"session_id\":\"\"}", "session-2", "agent-2"},
      {"empty input", "", "session-2", "agent-2"},
  };
  for (const auto& c : cases) {
    Sandbox sandbox;
    register_agents(sandbox, 3);

    auto run = sandbox.run({"hook-idle"}, c.input, c.env);

    EXPECT_EQ(run.exit_code, 0) << c.name;
    for (int i = 0; i < 3; ++i) {
      auto agent = "agent-" + std::to_string(i);
      EXPECT_EQ(entry_exists(sandbox.perch(agent) / ".idle-ready"), agent == c.expected_agent)
          << c.name << ": " << agent;
    }
  }
}

TEST(KivSessionLookup, UntrustworthyCacheEntriesFallBackToTheRecords) {
  struct Case {
    const char* name;
    std::string cache;
  };
  const std::vector<Case> cases = {
      {"stale hit", "{\"session-1\":\"agent-2\"}"},
      {"perch gone", "{\"session-1\":\"gone-agent\"}"},
      {"unsafe id", "{\"session-1\":\"../escape\"}"},
      {"not a text", "{\"session-1\":7}"},
      {"not an object", "[\"session-1\",\"agent-2\"]"},
      {"corrupt", "\x01garbage{{"},
  };
  for (const auto& c : cases) {
    Sandbox sandbox;
    register_agents(sandbox, 3);
    fs::create_directories(sandbox.root() / "escape");
    write_file(sandbox.kivery() / ".session-cache", c.cache);

    auto run = sandbox.hook_idle("session-1");

    EXPECT_EQ(run.exit_code, 0) << c.name;
    EXPECT_TRUE(entry_exists(sandbox.perch("agent-1") / ".idle-ready")) << c.name;
    EXPECT_FALSE(entry_exists(sandbox.perch("agent-2") / ".idle-ready")) << c.name;
    EXPECT_FALSE(entry_exists(sandbox.root() / "escape" / ".idle-ready")) << c.name;
    EXPECT_EQ(cache_of(sandbox)["session-1"], "agent-1") << c.name;
  }
}

TEST(KivSessionLookup, ForgetsAStaleEntryWhenNoAgentHasTheSession) {
  Sandbox sandbox;
  register_agents(sandbox, 2);
  write_file(sandbox.kivery() / ".session-cache",
             "{\"session-9\":\"agent-1\",\"session-0\":\"agent-0\"}");

  auto run = sandbox.hook_idle("session-9");

  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.err, "");
  EXPECT_FALSE(entry_exists(sandbox.perch("agent-1") / ".idle-ready"));
  EXPECT_EQ(cache_of(sandbox), nlohmann::json::parse("{\"session-0\":\"agent-0\"}"));
}

TEST(KivSessionLookup, TwoAgentsClaimingOneSessionResolveToTheFirstId) {
  Sandbox sandbox;
  sandbox.register_agent("b-agent", "shared-session");
  sandbox.register_agent("a-agent", "shared-session");

  auto run = sandbox.hook_idle("shared-session");

  EXPECT_TRUE(entry_exists(sandbox.perch("a-agent") / ".idle-ready"));
  EXPECT_FALSE(entry_exists(sandbox.perch("b-agent") / ".idle-ready"));
  EXPECT_NE(run.err.find("2 agents"), std::string::npos) << run.err;
}

// A record or a cache far bigger than any real one is refused unread, with a
// note: one agent's huge file must not stall every lookup. The cache is
// rewritten whole at once.
TEST(KivSessionLookup, OversizedRecordsAndCachesAreSkippedUnread) {
  Sandbox sandbox;
  register_agents(sandbox, 3);
  const std::string padding(100 * 1024, ' ');
  write_file(sandbox.perch("agent-1") / "info.json", "{\"session_id\":\"session-1\"}" + padding);
  write_file(sandbox.kivery() / ".session-cache",
             "{\"session-2\":\"agent-2\"}" + std::string(2 << 20, ' '));

  auto skipped = sandbox.hook_idle("session-1");
  EXPECT_EQ(skipped.exit_code, 0);
  EXPECT_FALSE(entry_exists(sandbox.perch("agent-1") / ".idle-ready"));
  EXPECT_NE(skipped.err.find("skipping agent \"agent-1\""), std::string::npos) << skipped.err;
  EXPECT_NE(skipped.err.find("ignoring the session cache"), std::string::npos) << skipped.err;
  EXPECT_NE(skipped.err.find("more than the"), std::string::npos) << skipped.err;

  auto found = sandbox.hook_idle("session-2");
  EXPECT_EQ(found.exit_code, 0) << found.err;
  EXPECT_TRUE(entry_exists(sandbox.perch("agent-2") / ".idle-ready"));
  EXPECT_EQ(cache_of(sandbox), nlohmann::json::parse("{\"session-2\":\"agent-2\"}"));
}

// A record is parsed only when it may claim the session: one that spells the
// id with escapes is still found, and one that holds the id's bytes elsewhere
// does not claim it.
TEST(KivSessionLookup, FindsTheSessionHoweverTheRecordSpellsIt) {
  struct Case {
    const char* name;
    std::string record;
    bool claims;
  };
  const std::vector<Case> cases = {
      {"plain", "{\"session_id\":\"session-1\"}", true},
      {"escaped letters", "{\"session_id\":\"sess\\u0069on-\\u0031\"}", true},
      {"an escaped slash elsewhere", "{\"path\":\"a\\/b\",\"session_id\":\"session-1\"}", true},
      {"the id in another member", "{\"note\":\"session-1\",\"session_id\":\"session-9\"}", false},
      {"the id as a key", "{\"session-1\":1,\"session_id\":\"session-9\"}", false},
      {"a longer id", "{\"session_id\":\"session-10\"}", false},
  };
  for (const auto& c : cases) {
    Sandbox sandbox;
    register_agents(sandbox, 3);
    write_file(sandbox.perch("agent-1") / "info.json", c.record);

    EXPECT_EQ(sandbox.hook_idle("session-1").exit_code, 0) << c.name;

    EXPECT_EQ(entry_exists(sandbox.perch("agent-1") / ".idle-ready"), c.claims) << c.name;
  }
}

// Many agents whose records are each near the size limit and costly to parse
// (an array of 20,000 objects), the session's agent last: parsing every record
// takes longer than a hook may run. A lookup passes over the records that
// cannot claim the session without parsing them; one that runs out of time all
// the same (under Wine each file costs far more) stores how far it got, and the
// next goes on from there, so a few lookups at most find the agent and cache
// it. (One record, hard-linked into every perch, keeps the disk used small.)
TEST(KivSessionLookup, AColdLookupFindsItsAgentAmongManyLargeRecords) {
  Sandbox sandbox;
  std::string record = "{\"kiv_id\":\"decoy\",\"session_id\":\"decoy-session\",\"history\":[{}";
  while (record.size() < 59 * 1024)
    record += ",{}";
  record += "]}";
  const auto shared_record = sandbox.home() / "decoy.json";
  write_file(shared_record, record);
  for (int i = 0; i < 2000; ++i) {
    const auto perch = sandbox.perch("agent-" + std::to_string(i));
    fs::create_directory(perch);
    fs::create_hard_link(shared_record, perch / "info.json");
  }
  const auto found = sandbox.register_agent("zz-last-agent", "last-session") / ".idle-ready";

  ChildResult run;
  int lookups = 0;
  while (!entry_exists(found) && lookups < 12) {
    run = sandbox.hook_idle("last-session");
    ++lookups;
    ASSERT_EQ(run.exit_code, 0) << run.err;
    if (!entry_exists(found)) {
      EXPECT_NE(run.err.find("the next lookup goes on from there"), std::string::npos) << run.err;
    }
  }

  EXPECT_TRUE(entry_exists(found)) << "not found in " << lookups << " lookups: " << run.err;
  EXPECT_EQ(cache_of(sandbox), nlohmann::json::parse("{\"last-session\":\"zz-last-agent\"}"));
}

// A hook killed while it rewrote the cache leaves its temporary behind; the
// next rewrite removes those old enough to be no live writer's.
TEST(KivSessionLookup, ARewriteRemovesTheTemporariesOfDeadWriters) {
  Sandbox sandbox;
  register_agents(sandbox, 2);
  const auto stale = sandbox.kivery() / ".session-cache.Ab3dE9";
  const auto fresh = sandbox.kivery() / ".session-cache.Xy7wV2";
  const auto other = sandbox.kivery() / ".session-cache.old";
  for (const auto& file : {stale, fresh, other})
    write_file(file, "{}");
  fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(1));
  fs::last_write_time(other, fs::file_time_type::clock::now() - std::chrono::hours(1));

  EXPECT_EQ(sandbox.hook_idle("session-1").exit_code, 0);

  EXPECT_FALSE(entry_exists(stale));
  EXPECT_TRUE(entry_exists(fresh));
  EXPECT_TRUE(entry_exists(other)) << "not a temporary of the cache's";
  EXPECT_EQ(cache_of(sandbox), nlohmann::json::parse("{\"session-1\":\"agent-1\"}"));
}

}  // namespace
}  // namespace kiv_test

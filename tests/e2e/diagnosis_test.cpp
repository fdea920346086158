// The switches that show why a tool fails: the record of a failing case's tool
// runs (SUITE_TOOL_RUNS), kept homes with replay scripts (SUITE_KEEP_HOMES) and
// a time limit on tool runs (SUITE_TOOL_TIMEOUT), against the faulty and the
// stalling tool. Without them the report and the temporary directory are as
// faulty_tool_test.cpp pins them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "driver/process.h"
#include "driver/run_record.h"
#include "tests/e2e/report.h"
#include "tests/e2e/suite_run.h"
#include "tests/support/environment.h"

namespace {

namespace fs = std::filesystem;

struct Evidence {
  const char* fault;
  std::string_view failing_case;
  std::string message;             // the case's failure message
  std::vector<std::string> shown;  // what the record must show
};

const Evidence evidence[] = {
    {"deliver-fails",
     "full_hook_chain_deliver_check_idle",
     "assertion `left == right` failed: deliver should exit 0, stderr: kiv: cannot deliver to "
     "chain-agent: \uFFFD spool is busy\n\n  left: 3\n right: 0",
     {"\ntool run 1 of 1 (deliver): exit status 3 after ",
      "  stdin: 19 bytes\n    | Chain test message\\n\n",
      "  stderr: 52 bytes\n    | kiv: cannot deliver to chain-agent: \\xff spool is busy\\n\n"}},
    {"idle-killed",
     "hook_idle_sets_idle_ready",
     "assertion `left == right` failed: hook-idle should always exit 0\n  left: " +
#ifdef _WIN32
         std::to_string(static_cast<std::int32_t>(0xC0000005u)) + "\n right: 0",
     {"\ntool run 1 of 1 (hook-idle): exit status 0xC0000005 (STATUS_ACCESS_VIOLATION) after "}},
#else
         std::string("-1\n right: 0"),
     {"\ntool run 1 of 1 (hook-idle): killed by SIGKILL after "}},
#endif
    {"idle-prints-line-feed",
     "hook_idle_leaves_messages_for_poll",
     // A message that quotes what the tool printed is followed by it escaped.
     "hook-idle should produce no stdout (Stop has no hookSpecificOutput), got: \n\n"
     "escaped, 1 byte: \"\\n\"",
     {"  stdout: 1 byte\n    | \\n\n",
      "  stdin: 69 bytes\n"
      "    | {\"session_id\":\"test-session-idle-drain-005\",\"hook_event_name\":\"Stop\"}\n"}},
    {"check-keeps-idle-ready",
     "hook_check_clears_idle_ready",
     ".idle-ready should be cleared by hook-check (agent is busy)",
     {"\ntool run 1 of 1 (hook-check): exit status 0 after ",
      "    KIV_SESSION_ID=test-session-idle-003\n",
      "  stdin: 38 bytes\n    | {\"session_id\":\"test-session-idle-003\"}\n"}},
};

void PrintTo(const Evidence& row, std::ostream* out) {
  *out << row.fault;
}

class ToolRuns : public testing::TestWithParam<Evidence> {};

// The failing case's notice ends with its record; take the record away and
// the report is the default one; nothing is left behind.
TEST_P(ToolRuns, TheFailingCasesNoticeEndsWithTheEvidence) {
  const Evidence& row = GetParam();
  auto run = e2e::run_suite(HOOK_CHAIN_FAULTY_SUITE, {},
                            {{"KIV_FAULT", row.fault}, {"SUITE_TOOL_RUNS", "1"}});
  // The record as printed: on Windows the normalised report has no backslash.
  std::string report = run.report;
  const auto record = report.find("\ntool run 1 of ");
  ASSERT_NE(record, std::string::npos) << report;
  const auto end = report.find("\n\nfailures:\n    ", record);
  const std::string shown = report.substr(record, end - record);
  for (const std::string& part : row.shown)
    EXPECT_NE(shown.find(part), std::string::npos) << part << "\nnot in:\n" << shown;
  report.erase(record, end - record);
  EXPECT_EQ(e2e::normalise(report, run.temp_dir, true),
            e2e::expected_report(row.failing_case, row.message));
  EXPECT_EQ(run.exit_code, 101);
  EXPECT_EQ(run.leftovers, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Faults, ToolRuns, testing::ValuesIn(evidence), [](const auto& info) {
  std::string name = info.param.fault;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
});

std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// How the notice of a kept home, normalised, says to replay the run in `folder`.
// As a pattern: the record's folder has a fresh name, `<home>.kept-` and six
// letters or digits.
std::string replay_line(const std::string& folder) {
#ifdef _WIN32
  return R"(its last run replays with: "<home>\.kept-\w{6}/)" + folder + R"(/replay\.cmd")";
#else
  return R"(its last run replays with: sh <home>\.kept-\w{6}/)" + folder + R"(/replay\.sh)";
#endif
}

// Runs a kept run's replay script as a person would, with the fault chosen.
driver::ProcessOutput replay(const fs::path& run_folder) {
#ifdef _WIN32
  driver::Command command(
      test_support::variable("ComSpec").value_or("C:\\windows\\system32\\cmd.exe"));
  command.arg("/c").arg(driver::path_text(run_folder / "replay.cmd"));
#else
  driver::Command command("/bin/sh");
  command.arg(driver::path_text(run_folder / "replay.sh"));
#endif
  command.env("KIV_FAULT", "deliver-fails");
  return driver::spawn(command).wait_with_output();
}

// A failed case's home stays as the tool left it, its runs beside it; the
// replay of the failing run fails the same way.
TEST(KeptHomes, AFailedCasesHomeStaysWithAReplayThatReproducesTheFailure) {
  bool inspected = false;
  auto run = e2e::run_suite(
      HOOK_CHAIN_FAULTY_SUITE, {}, {{"KIV_FAULT", "deliver-fails"}, {"SUITE_KEEP_HOMES", "failed"}},
      "hook_chain_e2e-", [&](const fs::path& temp_dir) {
        inspected = true;
        std::vector<fs::path> homes;
        for (const auto& entry : fs::directory_iterator(temp_dir))
          homes.push_back(entry.path());
        std::sort(homes.begin(), homes.end());
        ASSERT_EQ(homes.size(), 2u);
        const fs::path home = homes[0];
        const fs::path kept = homes[1];
        EXPECT_TRUE(std::regex_match(
            driver::path_text(kept.filename()),
            std::regex(driver::path_text(home.filename()) + R"(\.kept-[A-Za-z0-9]{6})")))
            << kept;
        // Marked kept inside itself: no later run's clean-up removes it.
        EXPECT_TRUE(fs::is_regular_file(home / ".hook_chain-kept"));
        EXPECT_FALSE(fs::exists(home / ".hook_chain-home"));

        // What the tool left: the sound deliver it wraps ran.
        EXPECT_TRUE(fs::exists(home / ".ruz" / "kivery" / "chain-agent" / ".has-messages"));
        const fs::path deliver = kept / "1-deliver";
        const std::string recorded_stderr =
            "kiv: cannot deliver to chain-agent: \xff spool is busy\n";
        EXPECT_EQ(read_file(deliver / "stdin"), "Chain test message\n");
        EXPECT_EQ(read_file(deliver / "stderr"), recorded_stderr);
        EXPECT_EQ(read_file(deliver / "ended").substr(0, 20), "exit status 3 after ");
        EXPECT_NE(read_file(kept / "tool-runs.txt").find("tool run 1 of 1 (deliver)"),
                  std::string::npos);

        const driver::ProcessOutput replayed = replay(deliver);
        EXPECT_EQ(replayed.exit_code, 3);
        EXPECT_EQ(replayed.stderr_bytes, recorded_stderr);
      });
  ASSERT_TRUE(inspected);
  EXPECT_EQ(run.exit_code, 101);
  EXPECT_TRUE(std::regex_search(
      e2e::normalise(run.report, run.temp_dir, true),
      std::regex(R"(\nkept home: <home> \(its tool runs and replay scripts: <home>\.kept-\w{6}; )" +
                 replay_line("1-deliver") + R"(\)\n)")))
      << run.report;
  EXPECT_EQ(run.errors, "");
}

// With all, a passed case's home stays too, named on standard error.
TEST(KeptHomes, AllKeepsPassedCasesNamingThemOnStandardError) {
  auto run = e2e::run_suite(HOOK_CHAIN_BUNDLED_SUITE, {"hook_idle_sets_idle_ready"},
                            {{"SUITE_KEEP_HOMES", "all"}});
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.leftovers.size(), 2u);
  const std::string errors = e2e::normalise(run.errors, run.temp_dir, false);
  EXPECT_TRUE(std::regex_match(errors, std::regex(R"(hook_idle_sets_idle_ready: kept home: <home> )"
                                                  R"(\(its tool runs and replay scripts: )"
                                                  R"(<home>\.kept-\w{6}; )" +
                                                  replay_line("1-hook-idle") + R"(\)\n)")))
      << errors;
}

#ifndef _WIN32
// A path printed on standard error shows each of its characters: one that
// holds an escape sequence or a line break is quoted and escaped, never
// written raw.
TEST(KeptHomes, APathWithControlCharactersIsPrintedEscaped) {
  auto run = e2e::run_suite(HOOK_CHAIN_BUNDLED_SUITE, {"hook_idle_sets_idle_ready"},
                            {{"SUITE_KEEP_HOMES", "all"}}, "hook_chain_e2e-\x1b[8m\n\u202E-");
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.leftovers.size(), 2u);
  const std::string home =
      driver::visible(run.temp_dir) + "/" + std::min(run.leftovers[0], run.leftovers[1]);
  // Beside it: <home>.kept-XXXXXX
  const std::string record =
      driver::visible(run.temp_dir) + "/" + std::max(run.leftovers[0], run.leftovers[1]);
  EXPECT_EQ(home.find_first_of("\x1b\n"), std::string::npos);
  EXPECT_EQ(run.errors, "hook_idle_sets_idle_ready: kept home: \"" + home +
                            "\" (its tool runs and replay scripts: \"" + record +
                            "\"; its last run replays with: \"sh '" + record +
                            "/1-hook-idle/replay.sh'\")\n");
}
#endif

// Switched off, nothing is kept, whatever the case did.
TEST(KeptHomes, ZeroKeepsNothing) {
  auto run = e2e::run_suite(HOOK_CHAIN_FAULTY_SUITE, {},
                            {{"KIV_FAULT", "deliver-fails"}, {"SUITE_KEEP_HOMES", "0"}});
  EXPECT_EQ(run.exit_code, 101);
  EXPECT_EQ(run.leftovers, std::vector<std::string>{});
}

// A hook-idle that never ends is ended at the limit; the cases that run it
// fail naming the run, the others pass, and nothing is left behind.
TEST(ToolTimeout, EndsARunThatOutlastsItAndFailsItsCase) {
  auto run = e2e::run_suite(HOOK_CHAIN_STALLING_SUITE, {}, {{"SUITE_TOOL_TIMEOUT", "3"}});
  const std::string report = e2e::normalise(run.report, run.temp_dir, true);
  std::size_t failures = 0;
  for (auto at = report.find("\nhook-idle did not finish within 3 s\n"); at != std::string::npos;
       at = report.find("\nhook-idle did not finish within 3 s\n", at + 1))
    ++failures;
  EXPECT_EQ(failures, 3u) << report;
  EXPECT_NE(report.find("test result: FAILED. 4 passed; 3 failed;"), std::string::npos) << report;
  EXPECT_EQ(run.exit_code, 101);
  EXPECT_EQ(run.leftovers, std::vector<std::string>{});
}

}  // namespace

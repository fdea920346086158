// The Suite against the bundled kiv tool: every case passes, whatever the
// number of workers, and nothing is left in the temporary directory. These
// tests run a Suite of their own, hook_chain_bundled, built against the bundled
// tool whatever KIV_EXECUTABLE names: they test the Suite, not the user's tool.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "driver/kiv_command.h"
#include "driver/process.h"
#include "tests/e2e/report.h"
#include "tests/e2e/suite_run.h"

namespace {

struct Workers {
  const char* name;
  std::vector<std::string> args;
  bool in_completion_order;  // several workers print each line when its case ends
};

void PrintTo(const Workers& workers, std::ostream* out) {
  *out << workers.name;
}

class BundledTool : public testing::TestWithParam<Workers> {};

TEST_P(BundledTool, AllSevenCasesPass) {
  const Workers& workers = GetParam();
  auto run = e2e::run_suite(HOOK_CHAIN_BUNDLED_SUITE, workers.args);

  EXPECT_EQ(e2e::normalise(run.report, run.temp_dir, workers.in_completion_order),
            e2e::expected_report());
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.leftovers, std::vector<std::string>{}) << "left behind in " << run.temp_dir;
}

INSTANTIATE_TEST_SUITE_P(Workers, BundledTool,
                         testing::Values(Workers{"default", {}, true},
                                         Workers{"one", {"--test-threads", "1"}, false},
                                         Workers{"seven", {"--test-threads", "7"}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Sandbox homes below a directory whose name needs more than ASCII: the
// Suite and the tool must pass such paths on whole.
TEST(BundledTool, HomesOnANonAsciiPathWork) {
  auto run =
      e2e::run_suite(HOOK_CHAIN_BUNDLED_SUITE, {}, {}, "hook_chain_e2e-\xc3\xa4\xe2\x82\xac-");

  EXPECT_EQ(e2e::normalise(run.report, run.temp_dir, true), e2e::expected_report());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.leftovers, std::vector<std::string>{}) << "left behind in " << run.temp_dir;
}

// The tool path is compiled in the form the target reads: on Windows a drive
// letter and backslashes (a Linux path would pass under Wine and fail on
// Windows). The Suite's default tool path is made the same way as this one.
TEST(BundledTool, CompiledInToolPathIsAnAbsolutePathOfTheTarget) {
  const std::string path = driver::path_text(driver::kiv_executable());
#ifdef _WIN32
  EXPECT_TRUE(std::regex_match(path, std::regex(R"([A-Za-z]:\\[^/]*\\kiv\.exe)"))) << path;
#else
  EXPECT_TRUE(std::regex_match(path, std::regex(R"(/.*/kiv)"))) << path;
#endif
  EXPECT_TRUE(std::filesystem::is_regular_file(driver::kiv_executable())) << path;
}

// Seven workers under a soft limit of 24 open files: the Suite raises its
// limit first, so every sandbox is removed rather than left in TMPDIR.
TEST(BundledToolLimits, LeavesNoSandboxBehindUnderALowSoftLimitOnOpenFiles) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX open-file limits";
#else
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= 64)
    GTEST_SKIP() << "the hard limit on open files leaves no room above 24";
  // Several runs: before the limit was raised most runs, not all, left some.
  for (int attempt = 0; attempt < 10; ++attempt) {
    auto run = e2e::run_suite("/bin/sh", {"-c", "ulimit -S -n 24 && exec \"$0\" --test-threads 7",
                                          HOOK_CHAIN_BUNDLED_SUITE});

    EXPECT_EQ(run.exit_code, 0) << run.report << run.errors;
    ASSERT_EQ(run.leftovers, std::vector<std::string>{}) << "run " << attempt;
  }
#endif
}

// With no thread allowed (a user at the limit of processes), help and a
// listing still work: only a run of cases starts threads, and it says why it
// cannot before anything else.
TEST(BundledToolLimits, HelpAndAListingStartNoThreadARunSaysWhyItCannot) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX process limits";
#else
  if (::geteuid() != 0)
    GTEST_SKIP() << "the limit holds only for another user, who runs nothing else: run as root";
  const auto with_one_process = [](const std::vector<std::string>& args) {
    std::vector<std::string> command{"--reuid=nobody",        "--regid=nogroup",
                                     "--clear-groups",        "prlimit",
                                     "--nproc=1:1",           "--",
                                     HOOK_CHAIN_BUNDLED_SUITE};
    command.insert(command.end(), args.begin(), args.end());
    // LeakSanitizer's check at exit needs a thread of its own, which the
    // limit refuses; the limit is what is tested here, not the leaks.
    return e2e::run_suite("/usr/bin/setpriv", command, {{"ASAN_OPTIONS", "detect_leaks=0"}});
  };
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--list"}, std::vector<std::string>{"--help"}}) {
    const auto run = with_one_process(args);
    EXPECT_EQ(run.exit_code, 0) << args[0] << ": " << run.errors;
    EXPECT_EQ(run.errors, "") << args[0];
  }
  const auto listed = with_one_process({"--list"});
  EXPECT_NE(listed.report.find("\n7 tests, 0 benchmarks\n"), std::string::npos) << listed.report;

  const auto run = with_one_process({});
  EXPECT_EQ(run.exit_code, 101);
  EXPECT_EQ(run.errors,
            "error: cannot start the thread that watches for interrupts: Resource temporarily "
            "unavailable\n");
  EXPECT_EQ(run.report, "");
#endif
}

}  // namespace

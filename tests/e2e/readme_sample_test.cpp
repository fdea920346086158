// The README's sample of a failing case is what a real failing run prints, the
// thread id and the elapsed time aside: the check's position too, so that the
// sample follows when the case body moves.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "suite/registry.h"
#include "tests/e2e/suite_run.h"

namespace {

constexpr std::string_view sample_intro = "A failing case reads like this";
constexpr std::string_view indent = "    ";

std::ifstream open_readme() {
  std::ifstream readme(HOOK_CHAIN_README, std::ios::binary);
  if (!readme)
    throw std::runtime_error("cannot read " + std::string(HOOK_CHAIN_README));
  return readme;
}

// The indented block that follows the sample's introduction, its indent removed.
std::string readme_sample() {
  std::ifstream readme = open_readme();
  std::string line;
  while (std::getline(readme, line) && !line.starts_with(sample_intro)) {
  }
  while (std::getline(readme, line) && !line.starts_with(indent)) {
  }
  std::string sample;
  for (; readme && (line.empty() || line.starts_with(indent)); std::getline(readme, line))
    sample += line.substr(line.empty() ? 0 : indent.size()) + "\n";
  return sample;
}

// The report with what varies from run to run replaced, and without the blank
// lines around it, which an indented block cannot show.
std::string comparable(std::string report) {
  static const std::regex thread_id(R"(\(\d+\) failed at )");
  static const std::regex elapsed(R"(finished in \d+\.\d\ds)");
  report = std::regex_replace(report, thread_id, "(<tid>) failed at ");
  report = std::regex_replace(report, elapsed, "finished in <elapsed>");
  const auto first = report.find_first_not_of('\n');
  const auto last = report.find_last_not_of('\n');
  return first == std::string::npos ? "" : report.substr(first, last - first + 1);
}

TEST(ReadmeSample, IsWhatAFailingRunPrints) {
  // hook_check_clears_idle_ready against a tool whose hook-check leaves
  // .idle-ready in place.
  auto run = e2e::run_suite(HOOK_CHAIN_FAULTY_SUITE, {"hook_check_clears_idle_ready"},
                            {{"KIV_FAULT", "check-keeps-idle-ready"}});
  ASSERT_EQ(run.exit_code, 101) << run.report << run.errors;

  const std::string sample = comparable(readme_sample());
  ASSERT_NE(sample, "") << "no sample after \"" << sample_intro << "\" in " << HOOK_CHAIN_README;
  EXPECT_EQ(sample, comparable(run.report));
}

// Every case the registry holds, the contract cases too, has its row in one
// of the README's tables of cases: "| `<name>` | <what it tries> |".
TEST(ReadmeTables, HaveARowForEveryCase) {
  std::ifstream readme = open_readme();
  const std::string text{std::istreambuf_iterator<char>(readme), {}};
  for (const runner::CaseDescriptor* c : suite::registry())
    EXPECT_NE(text.find("\n| `" + std::string(c->name) + "` | "), std::string::npos) << c->name;
}

}  // namespace

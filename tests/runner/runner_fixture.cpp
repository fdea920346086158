/*
 * Implements the shared helpers: SyntheticRegistry keeps copies of its descriptors plus the
 * pointer list the runner reads, run_with prefixes "suite" and captures both streams, normalised
 * hides run-dependent text, and failure_site gives the fixed location that fails reports and that
 * expected notices quote.
 */
#include "tests/runner/runner_fixture.h"

#include <regex>
#include <sstream>

#include "runner/failure.h"

namespace runner_test {

SyntheticRegistry::SyntheticRegistry(std::initializer_list<runner::CaseDescriptor> cases)
    : cases_(cases) {
  // Built after cases_ is filled and never resized, so the pointers stay valid for the registry's
  // life.
  for (const runner::CaseDescriptor& c : cases_)
    pointers_.push_back(&c);
}

runner::CaseDescriptor make_case(std::string_view name, runner::CaseEntry entry) {
  runner::CaseDescriptor c;
  c.name = name;
  c.entry = entry;
  return c;
}

RunOutcome run_with(const std::vector<std::string>& words, const SyntheticRegistry& registry,
                    const runner::Environment& env) {
  std::vector<std::string> args{"suite"};
  args.insert(args.end(), words.begin(), words.end());
  std::ostringstream out;
  std::ostringstream err;
  const int status = runner::run(args, registry.view(), env, out, err);
  return {status, out.str(), err.str()};
}

std::string normalised(const std::string& report) {
  // "finished in 12.34s" becomes "finished in 0.00s", and "' (4242) failed" becomes "' (TID)
  // failed".
  static const std::regex elapsed(R"(finished in \d+\.\d\ds)");
  static const std::regex thread_id(R"(' \(\d+\) failed)");
  return std::regex_replace(std::regex_replace(report, elapsed, "finished in 0.00s"), thread_id,
                            "' (TID) failed");
}

std::source_location failure_site() {
  // Static, so every call returns the location of this line, the one that failure_position
  // formats.
  static const std::source_location site = std::source_location::current();
  return site;
}

std::string failure_position() {
  const auto site = failure_site();
  return std::string(site.file_name()) + ":" + std::to_string(site.line()) + ":" +
         std::to_string(site.column());
}

void passes() {}

void fails() {
  runner::fail("boom", failure_site());
}

}  // namespace runner_test

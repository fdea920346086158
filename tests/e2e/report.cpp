/*
 * Normalises a Suite's pretty report so that tests can compare it as text, and builds the report a
 * run should print in the same form. normalise rewrites run-dependent text with regular
 * expressions and can sort the per-case result lines through sort_result_lines. expected_report
 * lists the cases from case_names or from the registry, and adds a failure section for at most one
 * case.
 */
#include "tests/e2e/report.h"

#include <algorithm>
#include <cstddef>
#include <regex>
#include <sstream>
#include <vector>

#include "suite/registry.h"

namespace e2e {
namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // An empty `from` would match at every position and never advance, so the text comes back
  // unchanged.
  if (from.empty()) {
    return text;
  }
  // The search resumes past the inserted text, so a replacement that contains `from` is not
  // replaced again: replacing "a" with "aa" in "a" gives "aa".
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

bool is_result_line(std::string_view line) {
  return line.starts_with("test ") && line.find(" ... ") != std::string_view::npos;
}

std::string sort_result_lines(const std::string& report) {
  std::vector<std::string> lines;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  // Only the first unbroken run of result lines is sorted; the header, the failure section and the
  // summary keep their places.
  auto first = std::find_if(lines.begin(), lines.end(), is_result_line);
  auto last = std::find_if_not(first, lines.end(), is_result_line);
  std::sort(first, last);

  std::string sorted;
  for (const auto& line : lines) {
    sorted += line + "\n";
  }
  // getline drops the final newline, but the rebuild ends every line with one, so that extra
  // newline is removed when the report had none.
  if (!report.ends_with("\n")) {
    sorted.pop_back();
  }
  return sorted;
}

}  // namespace

std::string normalise(std::string report, std::string_view temp_dir, bool sort_results) {
  static const std::regex elapsed(R"(finished in \d+\.\d\ds)");
  static const std::regex notice(R"(thread '([^']*)' \([^)]+\) failed at ([^\n:]+):\d+:\d+:)");
  static const std::regex note(R"(\nnote: [^\n]*)");
  static const std::regex home(R"(<tmp>/[^/\s:.)]+)");

#ifdef _WIN32
  // Paths below the temporary directory read with forward slashes, as on
  // POSIX. Other backslashes are the report's own (escaped seen text).
  report = replace_all(report, temp_dir, "<tmp>");
  // Each "<tmp>" path is walked up to the first blank, newline, colon, quote, parenthesis or
  // comma, and its backslashes become slashes, so the home pattern below matches it.
  for (auto at = report.find("<tmp>"); at != std::string::npos; at = report.find("<tmp>", at + 1)) {
    for (auto c = at; c < report.size() &&
                      std::string_view(" \n:\"'),").find(report[c]) == std::string_view::npos;
         ++c) {
      if (report[c] == '\\')
        report[c] = '/';
    }
  }
#endif
  report = std::regex_replace(report, elapsed, "finished in <elapsed>");
  report = std::regex_replace(report, notice, "thread '$1' (<tid>) failed at $2:<line>:<col>:");
  report = std::regex_replace(report, note, "");
  // The sandbox home is the first path component under "<tmp>": "<tmp>/abc/x" becomes "<home>/x".
  report = std::regex_replace(replace_all(report, temp_dir, "<tmp>"), home, "<home>");
  return sort_results ? sort_result_lines(report) : report;
}

std::vector<std::string_view> contract_run_names() {
  std::vector<std::string_view> names;
  for (const runner::CaseDescriptor* c : suite::registry()) {
    names.push_back(c->name);
  }
  return names;
}

std::string expected_report(std::string_view failing_case, std::string_view message,
                            bool contract) {
  const bool failed = !failing_case.empty();
  const std::vector<std::string_view> names =
      contract ? contract_run_names()
               : std::vector<std::string_view>(case_names.begin(), case_names.end());
  // A failing case that is not one of the seven is taken to be a contract case, so its notice
  // names contract.cpp instead of hook_chain.cpp.
  const bool contract_case =
      std::find(case_names.begin(), case_names.end(), failing_case) == case_names.end();
  const std::size_t count = names.size();
  std::string report = "\nrunning " + std::to_string(count) + " tests\n";
  for (auto name : names) {
    report +=
        "test " + std::string(name) + " ... " + (name == failing_case ? "FAILED" : "ok") + "\n";
  }
  if (failed) {
    const std::string name(failing_case);
    report += "\nfailures:\n";
    report += "\n---- " + name + " stdout ----\n";
    report += "\nthread '" + name + "' (<tid>) failed at scenarios/" +
              (contract_case ? "contract" : "hook_chain") + ".cpp:<line>:<col>:\n";
    report += std::string(message) + "\n";
    report += "\n";
    report += "\nfailures:\n    " + name + "\n";
  }
  // With seven cases and one failing, the summary reads "6 passed; 1 failed;".
  report += std::string("\ntest result: ") + (failed ? "FAILED. " : "ok. ") +
            std::to_string(failed ? count - 1 : count) + " passed; " + (failed ? "1" : "0") +
            " failed;";
  report += " 0 ignored; 0 measured; 0 filtered out; finished in <elapsed>\n\n";
  return report;
}

}  // namespace e2e

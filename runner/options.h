// What a run is told: its command line (the program's path, then options and
// name filters in any order, parsed by hand so that its texts and refusals stay
// fixed) and what it reads of the process around it, once at start.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runner/failure.h"

namespace runner {

enum class IgnoredCases { reported, only, included };
enum class ColorChoice { automatic, always, never };
enum class ReportFormat { pretty, terse };

struct Options {
  std::vector<std::string> filters;
  std::vector<std::string> skips;
  bool exact = false;
  IgnoredCases ignored = IgnoredCases::reported;
  bool tests = false;       // --test
  bool benchmarks = false;  // --bench
  bool list = false;
  std::optional<std::string> logfile;
  bool no_capture = false;
  std::optional<std::size_t> test_threads;
  ReportFormat format = ReportFormat::pretty;
  ColorChoice color = ColorChoice::automatic;
  bool show_output = false;

  // Cases are tests, not benchmarks: --bench alone runs none of them.
  bool run_cases() const { return tests || !benchmarks; }
};

// -h or --help: print the usage and stop.
struct HelpRequest {
  std::string program;
};

// A command line the runner refuses; `reason` follows "error: ".
struct CommandLineError {
  std::string reason;
};

using CommandLine = std::variant<Options, HelpRequest, CommandLineError>;

CommandLine parse_command_line(std::span<const std::string> args);

std::string usage(std::string_view program);

// The runner's environment variables. A switch is on when it is set to
// anything but "0".
namespace variable {
inline constexpr std::string_view test_threads = "SUITE_TEST_THREADS";
inline constexpr std::string_view no_capture = "SUITE_NOCAPTURE";       // a switch
inline constexpr std::string_view backtrace = "SUITE_BACKTRACE";        // a switch
inline constexpr std::string_view tool_runs = "SUITE_TOOL_RUNS";        // a switch
inline constexpr std::string_view keep_homes = "SUITE_KEEP_HOMES";      // failed, all or 0
inline constexpr std::string_view tool_timeout = "SUITE_TOOL_TIMEOUT";  // seconds
inline constexpr std::string_view contract = "SUITE_CONTRACT";          // a switch
}  // namespace variable

// A case still running this long after its start is announced once.
inline constexpr std::chrono::seconds slow_case_notice_after{60};

struct Environment {
  std::optional<std::string> test_threads{};  // SUITE_TEST_THREADS, as set
  bool no_capture = false;                    // SUITE_NOCAPTURE
  bool backtraces = false;                    // SUITE_BACKTRACE
  bool tool_runs = false;                     // SUITE_TOOL_RUNS
  std::optional<std::string> keep_homes{};    // SUITE_KEEP_HOMES, as set
  std::optional<std::string> tool_timeout{};  // SUITE_TOOL_TIMEOUT, as set
  bool contract = false;                      // SUITE_CONTRACT
  unsigned processors = 0;                    // available to the process; 0 when unknown
  bool stdout_is_terminal = false;
};

Environment process_environment();

// A string when a value is refused.
std::variant<Diagnosis, std::string> resolve_diagnosis(const Environment& env);

// How many cases run at once: --test-threads, else SUITE_TEST_THREADS, else
// the processors available, else 1. A string when the variable is refused.
std::variant<std::size_t, std::string> resolve_worker_count(const Options& options,
                                                            const Environment& env);

}  // namespace runner

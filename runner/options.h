// What a run is told: its command line (the program's path, then options and
// name filters in any order, parsed by hand so that its texts and refusals stay
// fixed) and what it reads of the process around it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

// -h or --help: print the usage for this program path and stop.
struct HelpRequest {
  std::string program;
};

// A command line the runner refuses; `reason` follows "error: ".
struct CommandLineError {
  std::string reason;
};

using CommandLine = std::variant<Options, HelpRequest, CommandLineError>;

// `args` holds the program's path first, then the words of the command line.
CommandLine parse_command_line(std::span<const std::string> args);

// The text -h prints: the usage line, every option with its help, and notes on
// filters, parallel running, order and output capture.
std::string usage(std::string_view program);

// What the runner reads of the process besides the command line, once at start.
struct Environment {
  std::optional<std::string> test_threads{};  // SUITE_TEST_THREADS, as set
  bool no_capture = false;                    // SUITE_NOCAPTURE set to anything but "0"
  bool backtraces = false;                    // SUITE_BACKTRACE set to anything but "0"
  unsigned processors = 0;                    // available to the process; 0 when unknown
  bool stdout_is_terminal = false;
};

Environment process_environment();

// How many cases run at once: --test-threads, else SUITE_TEST_THREADS, else
// the processors available, else 1. A string when the variable is refused.
std::variant<std::size_t, std::string> resolve_worker_count(const Options& options,
                                                            const Environment& env);

}  // namespace runner

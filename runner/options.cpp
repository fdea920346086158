/*
 * Reads the runner's command line against one option table and turns environment variables into
 * settings. The same table drives parsing and the help text. parse_command_line walks the words
 * after the program's path. A word not beginning with "-" becomes a filter; any other is split
 * into a name and an optional inline argument and looked up in the table. The row then either sets
 * a bool member of Options or calls its own function, which may refuse. usage renders the listed
 * rows through help_line and adds fixed notes. process_environment reads the variables once, and
 * resolve_worker_count and resolve_diagnosis check them, returning a message string for a refused
 * value.
 */
#include "runner/options.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "runner/platform.h"

namespace runner {
namespace {

// Decimal digits only, no sign, no spaces. The number, or why the text is not one.
std::variant<std::size_t, std::string> parse_whole_number(std::string_view text) {
  // Checked first so that an empty text gets its own message rather than "invalid digit in ''".
  if (text.empty())
    return std::string("cannot read a number from an empty text");
  std::size_t value = 0;
  // For an unsigned type from_chars takes no sign, so "-3" fails with invalid_argument. It stops
  // at the first non-digit without an error, so "12a" yields 12 with `end` at 'a'.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A text with more digits than size_t holds, such as twenty-five nines, lands here rather than
  // wrapping around.
  if (error == std::errc::result_out_of_range)
    return "number too large: '" + std::string(text) + "'";
  // The end check catches trailing text: "12a" and "4 " are refused even though a number was read.
  if (error != std::errc() || end != text.data() + text.size())
    return "invalid digit in '" + std::string(text) + "'";
  return value;
}

// Why the option's argument is refused; nothing when it was taken.
using Refusal = std::optional<std::string>;

// A row of the option table. A plain flag names the member it sets, an option
// that takes or checks an argument has code of its own, and a row with neither
// is refused (all but --help, which the parser handles). `help` is written
// wrapped: the help column is 32 wide and a line ends before column 100.
struct OptionSpec {
  std::string_view short_name;  // "-h", or empty
  std::string_view long_name;   // "--help", or empty
  std::string_view argument;    // the placeholder shown in the help; empty for a flag
  std::string_view help;        // empty: not listed
  // A pointer to the bool member that the plain flag sets to true.
  bool Options::*flag = nullptr;
  // Captureless lambdas convert to this plain function pointer, which lets the table stay
  // constexpr.
  Refusal (*apply)(Options&, std::string_view argument) = nullptr;
};

// --include-ignored and --ignored exclude each other.
Refusal choose_ignored(Options& o, IgnoredCases choice) {
  // `reported` is the untouched default, so the same option given twice is accepted. "--ignored
  // --include-ignored" is refused in either order.
  if (o.ignored != IgnoredCases::reported && o.ignored != choice)
    return "the options --include-ignored and --ignored are mutually exclusive";
  o.ignored = choice;
  return {};
}

// The 23 rows are counted by hand and must match the size. Their order is the order of the help
// listing and of lookup. Empty names never match, because a looked-up name always begins with '-'.
constexpr std::array<OptionSpec, 23> option_table{{
    {"", "--include-ignored", "", "Run ignored and not ignored tests", nullptr,
     [](Options& o, std::string_view) { return choose_ignored(o, IgnoredCases::included); }},
    {"", "--ignored", "", "Run only ignored tests", nullptr,
     [](Options& o, std::string_view) { return choose_ignored(o, IgnoredCases::only); }},
    {"", "--test", "", "Run tests and not benchmarks", &Options::tests},
    {"", "--bench", "", "Run benchmarks instead of tests", &Options::benchmarks},
    {"", "--list", "", "List all tests and benchmarks", &Options::list},
    {"-h", "--help", "", "Display this message"},
    {"", "--logfile", "PATH", "Write logs to the specified file (deprecated)", nullptr,
     [](Options& o, std::string_view path) -> Refusal {
       // A later --logfile replaces an earlier one.
       o.logfile = std::string(path);
       return {};
     }},
    {"", "--no-capture", "", "don't capture stdout/stderr of each task, allow printing directly",
     &Options::no_capture},
    {"", "--nocapture", "", "", &Options::no_capture},  // the old spelling, still taken
    {"", "--test-threads", "n_threads", "Number of threads used for running tests in parallel",
     nullptr,
     [](Options& o, std::string_view argument) -> Refusal {
       // A later --test-threads replaces an earlier one. Because the value is stored here, it
       // later overrides SUITE_TEST_THREADS in resolve_worker_count.
       const auto parsed = parse_whole_number(argument);
       if (const auto* problem = std::get_if<std::string>(&parsed))
         return "argument for --test-threads must be a number > 0 (error: " + *problem + ")";
       if (std::get<std::size_t>(parsed) == 0)
         return "argument for --test-threads must not be 0";
       o.test_threads = std::get<std::size_t>(parsed);
       return {};
     }},
    {"", "--skip", "FILTER",
     "Skip tests whose names contain FILTER (this flag can be used\nmultiple times)", nullptr,
     [](Options& o, std::string_view filter) -> Refusal {
       // Unlike the single-valued options, each --skip adds to the list.
       o.skips.emplace_back(filter);
       return {};
     }},
    {"-q", "--quiet", "",
     "Display one character per test instead of one line. Alias to\n--format=terse", nullptr,
     [](Options& o, std::string_view) -> Refusal {
       // This writes the same member as --format, so whichever of -q and --format comes last
       // decides.
       o.format = ReportFormat::terse;
       return {};
     }},
    {"", "--exact", "", "Exactly match filters rather than by substring", &Options::exact},
    {"", "--color", "auto|always|never",
     "Colour the result words: auto (the default) only when stdout is a\nterminal and output is "
     "captured; always; never",
     nullptr,
     [](Options& o, std::string_view argument) -> Refusal {
       // Matched exactly and case-sensitively: "Always" is refused.
       if (argument == "auto")
         o.color = ColorChoice::automatic;
       else if (argument == "always")
         o.color = ColorChoice::always;
       else if (argument == "never")
         o.color = ColorChoice::never;
       else
         return "argument for --color must be auto, always, or never (was " +
                std::string(argument) + ")";
       return {};
     }},
    {"", "--format", "pretty|terse|json|junit",
     "Report format: pretty (the default) prints one line per test, terse\none character per "
     "test; json and junit are not supported",
     nullptr,
     [](Options& o, std::string_view argument) -> Refusal {
       // json and junit are recognised only so that they get a "not supported" refusal instead of
       // the generic one.
       if (argument == "pretty")
         o.format = ReportFormat::pretty;
       else if (argument == "terse")
         o.format = ReportFormat::terse;
       else if (argument == "json" || argument == "junit")
         return "the option --format " + std::string(argument) + " is not supported";
       else
         return "argument for --format must be pretty or terse (was " + std::string(argument) + ")";
       return {};
     }},
    {"", "--show-output", "", "Show captured stdout of successful tests", &Options::show_output},
    // Listed so that scripts written for richer runners fail loudly, not silently.
    {"", "--force-run-in-process", "", "Run each test in the runner's own process (not supported)"},
    {"", "--fail-fast", "", "Stop at the first failed test (not supported)"},
    {"", "--report-time", "", "Show the execution time of each test (not supported)"},
    {"", "--ensure-time", "", "Fail tests that run longer than their time limit (not supported)"},
    {"", "--shuffle", "", "Run tests in random order (not supported)"},
    {"", "--shuffle-seed", "SEED", "Run tests in random order seeded by SEED (not supported)"},
    {"-Z", "", "FLAG", "Enable unstable options (not supported)"},
}};

std::string help_line(const OptionSpec& entry) {
  constexpr std::size_t help_column = 32;
  // Example: "--test-threads n_threads" builds 32 characters here, and 32 + 2 > 32 puts its help
  // on the next line. "--list" builds 14 characters and is padded with 18 spaces to column 32.
  std::string text = "    ";
  // Four spaces stand in for "-x, " so that long names line up under those with a short form. A
  // row like -Z with no long name shows the short name alone.
  if (entry.short_name.empty())
    text += "    " + std::string(entry.long_name);
  else if (entry.long_name.empty())
    text += entry.short_name;
  else
    text += std::string(entry.short_name) + ", " + std::string(entry.long_name);
  if (!entry.argument.empty())
    text += " " + std::string(entry.argument);
  const std::string indent(help_column, ' ');
  // The +2 keeps at least two spaces between the option and its help.
  text +=
      text.size() + 2 > help_column ? "\n" + indent : std::string(help_column - text.size(), ' ');
  // Each '\n' in the help text starts a new line indented to the help column.
  for (const char c : entry.help)
    text += c == '\n' ? "\n" + indent : std::string(1, c);
  return text + "\n";
}

}  // namespace

// args[0] is the program's path, so the loop starts at 1. It is also the name a help request
// carries.
CommandLine parse_command_line(std::span<const std::string> args) {
  Options options;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view word = args[i];
    // Options and filters may come in any order. A word consumed as an option's argument never
    // reaches this check.
    if (!word.starts_with("-")) {
      options.filters.emplace_back(word);
      continue;
    }
    // "--name=value" and "-Zvalue" carry their argument inline.
    std::string_view name = word;
    std::optional<std::string_view> inline_argument;
    // "--color=never" splits into "--color" and "never", and "--skip=" gives an empty argument. A
    // single-dash word is split after its second character instead: "-Zfoo" gives "-Z" and "foo",
    // and "-qq" gives "-q" with the argument "q".
    if (const auto equals = word.find('='); word.starts_with("--") && equals != word.npos) {
      name = word.substr(0, equals);
      inline_argument = word.substr(equals + 1);
    } else if (!word.starts_with("--") && word.size() > 2) {
      name = word.substr(0, 2);
      inline_argument = word.substr(2);
    }
    const auto entry = std::find_if(option_table.begin(), option_table.end(), [&](const auto& o) {
      return name == o.long_name || name == o.short_name;
    });
    // The message quotes the whole word, inline argument included.
    if (entry == option_table.end())
      return CommandLineError{"unrecognized option '" + std::string(word) + "'"};
    // Help wins over anything after it, and even "--help=x" or "-hx" asks for help. An error in an
    // earlier word still returns first.
    if (entry->long_name == "--help")
      return HelpRequest{args.front()};
    // The name as typed, so an error names "--nocapture" rather than "--no-capture".
    const std::string option(name);
    // Rows with neither a flag nor a function are listed only for the help, and are refused here.
    if (entry->flag == nullptr && entry->apply == nullptr)
      return CommandLineError{"the option " + option + " is not supported"};

    std::string_view argument;
    if (entry->argument.empty()) {
      if (inline_argument)
        return CommandLineError{"the option " + option + " takes no argument"};
    } else if (inline_argument) {
      argument = *inline_argument;
    } else if (i + 1 < args.size()) {
      // The next word is taken even when it begins with "-": "--skip --exact" skips tests whose
      // names contain "--exact".
      argument = args[++i];
    } else {
      return CommandLineError{"the option " + option + " requires an argument"};
    }
    // A repeated flag just sets true again.
    if (entry->flag != nullptr)
      options.*(entry->flag) = true;
    else if (Refusal refusal = entry->apply(options, argument))
      return CommandLineError{std::move(*refusal)};
  }
  return options;
}

std::string usage(std::string_view program) {
  std::string text = "Usage: " + std::string(program) + " [OPTIONS] [FILTERS...]\n\nOptions:\n";
  // Rows with empty help, such as --nocapture, are accepted but not listed.
  for (const OptionSpec& entry : option_table) {
    if (!entry.help.empty())
      text += help_line(entry);
  }
  // The notes cite the variables and figures by their constants.
  const auto name = [](std::string_view variable) { return std::string(variable); };
  // The notes embed the variable names and the slow-case delay, so the text follows those
  // constants.
  return text + R"(
Filters:
    A word that does not begin with "-" is a filter. Without filters every test
    is selected; with filters, only the tests whose names contain one of them,
    or with --exact equal one of them. Each --skip then drops the tests whose
    names contain (with --exact: equal) its argument. Ignored tests are listed
    as ignored unless --ignored or --include-ignored runs them.

Parallel running:
    Tests run at once on as many worker threads as --test-threads says, else
    as the )" +
         name(variable::test_threads) +
         R"( environment variable says, else one per processor
    available to the process. Each test runs on a thread of its own that bears
    the test's name. A test still running after )" +
         std::to_string(slow_case_notice_after.count()) + R"( seconds is announced and
    keeps running; there is no time limit.

Order:
    Tests start in the order in which they are registered. With one thread each
    line is written as its test runs; with more threads a test's line is written
    when it ends, so lines come in the order in which the tests finish.

Output capture:
    What a test writes to std::cout, std::cerr and std::clog is collected per
    test and shown only for failed tests (and, with --show-output, for passed
    ones). --no-capture, or )" +
         name(variable::no_capture) +
         R"( set to anything but 0, prints it
    directly instead. )" +
         name(variable::backtrace) +
         R"( set to anything but 0 adds a backtrace of
    the failed check to each failure.

When a tool fails:
    )" + name(variable::tool_runs) +
         R"(=1 ends each failure with the record of the test's tool runs:
    command, variables, input, how each ended, how long it took, its output.
    )" + name(variable::keep_homes) +
         R"(=failed keeps the sandbox home of each failed test, with its
    tool runs and a replay script per run beside it (all: every test's; 0: none).
    )" + name(variable::tool_timeout) +
         R"(=SECONDS ends a tool run still going after that long and
    fails its test; by default there is no limit.

Contract cases:
    )" + name(variable::contract) +
         R"(=1 adds the contract cases to the tests: listed, selected, run
    and counted as the others are. Without it they are not there at all.
)";
}

Environment process_environment() {
  const auto read = [](std::string_view name) {
    return platform::environment_variable(std::string(name));
  };
  // An unset variable counts as "0", meaning off. A variable set to an empty text is on.
  const auto switched_on = [&](std::string_view name) { return read(name).value_or("0") != "0"; };
  return {.test_threads = read(variable::test_threads),
          .no_capture = switched_on(variable::no_capture),
          .backtraces = switched_on(variable::backtrace),
          .tool_runs = switched_on(variable::tool_runs),
          .keep_homes = read(variable::keep_homes),
          .tool_timeout = read(variable::tool_timeout),
          .contract = switched_on(variable::contract),
          .processors = platform::available_processors(),
          .stdout_is_terminal = platform::stdout_is_terminal()};
}

std::variant<std::size_t, std::string> resolve_worker_count(const Options& options,
                                                            const Environment& env) {
  // The command line wins outright, so a malformed SUITE_TEST_THREADS is not even checked then.
  if (options.test_threads)
    return *options.test_threads;
  if (env.test_threads) {
    const auto parsed = parse_whole_number(*env.test_threads);
    const auto* count = std::get_if<std::size_t>(&parsed);
    // "0", "" and "abc" are all refused with the text as it was set.
    if (count == nullptr || *count == 0) {
      return std::string(variable::test_threads) + " must be a positive whole number (was " +
             *env.test_threads + ")";
    }
    return *count;
  }
  // When the processor count is unknown (0), one worker runs.
  return env.processors > 0 ? std::size_t{env.processors} : std::size_t{1};
}

std::variant<Diagnosis, std::string> resolve_diagnosis(const Environment& env) {
  Diagnosis diagnosis;
  diagnosis.backtraces = env.backtraces;
  diagnosis.tool_runs = env.tool_runs;
  // Values are matched case-sensitively; "0" leaves the default, none.
  if (const auto& keep = env.keep_homes) {
    if (*keep == "failed")
      diagnosis.keep_homes = KeepHomes::failed;
    else if (*keep == "all")
      diagnosis.keep_homes = KeepHomes::all;
    else if (*keep != "0")
      return std::string(variable::keep_homes) + " must be failed, all or 0 (was " + *keep + ")";
  }
  if (const auto& limit = env.tool_timeout) {
    // Digits with an optional fraction, as people write seconds: no sign,
    // exponent, "inf" or "nan" (none begins with a digit or parses whole).
    double seconds = 0;
    const char* end = limit->data() + limit->size();
    // The fixed format takes no exponent: "1e3" stops at 'e' and fails the end check below.
    const auto [stop, error] =
        std::from_chars(limit->data(), end, seconds, std::chars_format::fixed);
    // The first-character check also refuses ".5" and a leading '-'. `!(seconds > 0)` refuses 0 as
    // well as NaN. Example: "2.5" passes and becomes 2.5 seconds.
    if (limit->empty() || !std::isdigit(static_cast<unsigned char>(limit->front())) ||
        error != std::errc() || stop != end || !(seconds > 0)) {
      return std::string(variable::tool_timeout) + " must be a positive number of seconds (was " +
             *limit + ")";
    }
    diagnosis.tool_timeout_seconds = seconds;
  }
  return diagnosis;
}

}  // namespace runner

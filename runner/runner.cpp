/*
 * Turns a command line, a case registry and an environment into a run and an exit status: parse,
 * select, then print help or a listing, or run the selected cases on workers and write the report.
 * run takes its streams and environment as arguments and touches no process state; run_main wraps
 * it with the process set-up, an interrupt watch made through the before_cases hook only when
 * cases are about to run, and the ending of child processes. Each refusal writes "error: ..." to
 * err and yields 101, and a successful status still depends on the output stream's state after a
 * flush.
 */
#include "runner/runner.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <vector>

#include "runner/capture.h"
#include "runner/case_execution.h"
#include "runner/failure.h"
#include "runner/interrupt.h"
#include "runner/platform.h"
#include "runner/report.h"
#include "runner/scheduler.h"
#include "runner/stop.h"

namespace runner {
namespace {

constexpr int exit_success = 0;
constexpr int exit_failure = 101;

// The cases the run knows of: the contract cases only while they are switched on.
std::vector<const CaseDescriptor*> offered_cases(Registry registry, const Environment& env) {
  std::vector<const CaseDescriptor*> offered;
  // The filtered-out count is taken against this list, so switched-off contract cases are not
  // counted as filtered out.
  std::copy_if(registry.begin(), registry.end(), std::back_inserter(offered),
               [&](const CaseDescriptor* c) { return env.contract || !c->contract; });
  return offered;
}

// Keeps the cases matching a filter (all when there is none), drops those
// matching a --skip, then applies the ignored-case mode. In registry order.
std::vector<SelectedCase> select_cases(const std::vector<const CaseDescriptor*>& registry,
                                       const Options& options) {
  const auto matches_any = [&](std::string_view name, const std::vector<std::string>& patterns) {
    return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
      // With --exact a pattern must equal the whole name; otherwise a substring suffices, so
      // "parse" matches both "parse_empty" and "reparse".
      return options.exact ? name == pattern : name.find(pattern) != std::string_view::npos;
    });
  };
  std::vector<SelectedCase> selection;
  for (const CaseDescriptor* c : registry) {
    // Kept when it matches a filter or there are none, matches no skip, and, in the only-ignored
    // mode, is itself ignored.
    if ((options.filters.empty() || matches_any(c->name, options.filters)) &&
        !matches_any(c->name, options.skips) &&
        (options.ignored != IgnoredCases::only || c->ignore)) {
      // An ignored case is run unless the mode is reported; when options.run_cases() is false no
      // selected case runs, and the scheduler reports each as ignored.
      const bool runs = !c->ignore || options.ignored != IgnoredCases::reported;
      selection.push_back({c, options.run_cases() && runs});
    }
  }
  return selection;
}

int refuse(std::ostream& err, const std::string& reason) {
  err << "error: " << reason << '\n' << std::flush;
  return exit_failure;
}

// The stream's state after a flush decides whether the report reached it.
int written(std::ostream& out, std::ostream& err, int status) {
  // A stream's failure state persists, so this check covers every earlier write of the report, not
  // only the flush.
  out.flush();
  if (out)
    return status;
  return refuse(err, "the report could not be written to standard output");
}

int run_cases_and_report(const std::vector<SelectedCase>& selection, std::size_t filtered_out,
                         const Options& options, const Environment& env, std::ostream& out,
                         std::ostream& err, const BeforeCases& before_cases) {
  // The hook runs before the log is opened or workers are counted, so a refusal here leaves no
  // file created.
  if (before_cases) {
    if (const std::optional<std::string> reason = before_cases())
      return refuse(err, *reason);
  }
  std::ofstream log;
  if (options.logfile) {
    log.open(*options.logfile, std::ios::out | std::ios::trunc);
    if (!log.is_open())
      return refuse(err, "cannot open the log file " + *options.logfile);
  }
  // Worker count and diagnosis are resolved before the header, so an error in either refuses the
  // run with nothing written to out.
  const auto workers = resolve_worker_count(options, env);
  if (const auto* reason = std::get_if<std::string>(&workers))
    return refuse(err, *reason);
  const std::size_t worker_count = std::get<std::size_t>(workers);
  auto asked = resolve_diagnosis(env);
  if (const auto* reason = std::get_if<std::string>(&asked))
    return refuse(err, *reason);

  // Capture is off if either the command line or the environment turns it off.
  const bool capture = !options.no_capture && !env.no_capture;
  // Automatic colour needs both capture and a terminal on stdout; always forces it even into a
  // pipe.
  const bool color = options.color == ColorChoice::always ||
                     (options.color == ColorChoice::automatic && capture && env.stdout_is_terminal);
  Report report(out,
                {.format = options.format,
                 .color = color,
                 .show_output = options.show_output,
                 .one_worker = worker_count == 1},
                options.logfile ? &log : nullptr);
  // The context is told whether the report may hold a console line open while a case runs.
  ExecutionContext context{capture, err, report.keeps_a_line_open()};

  const auto started = std::chrono::steady_clock::now();
  report.header(selection.size());
  std::optional<std::string> worker_error;
  {
    // Declared inside this block, the capture object is destroyed before the summary is written.
    std::optional<OutputCapture> captured_streams;
    if (capture)
      captured_streams.emplace();
    // The diagnosis asked for is in force only while the cases run and is cleared again before the
    // summary.
    diagnosis = std::get<Diagnosis>(std::move(asked));
    // A worker that could not start: its case says why, the summary that the run stopped.
    worker_error = run_cases(selection, worker_count, slow_case_notice_after, context, report);
    diagnosis = {};
  }
  // An interruption's wording wins over a worker failure; either one makes the run fail.
  std::string cut_short = interruption();
  if (cut_short.empty() && worker_error)
    cut_short = "stopped: a worker thread could not start";
  report.summary(filtered_out, std::chrono::steady_clock::now() - started, cut_short);

  // The log is checked first; a log that could not be written refuses the run even when every case
  // passed.
  if (options.logfile && !log.flush())
    return refuse(err, "the log file " + *options.logfile + " could not be written");
  return written(out, err, report.any_failed() || !cut_short.empty() ? exit_failure : exit_success);
}

}  // namespace

int run(std::span<const std::string> args, Registry registry, const Environment& env,
        std::ostream& out, std::ostream& err, const BeforeCases& before_cases) {
  // A command-line error is refused; a help request prints the usage to out and succeeds.
  const CommandLine command_line = parse_command_line(args);
  if (const auto* error = std::get_if<CommandLineError>(&command_line))
    return refuse(err, error->reason);
  if (const auto* help = std::get_if<HelpRequest>(&command_line)) {
    out << usage(help->program);
    return written(out, err, exit_success);
  }
  const Options& options = std::get<Options>(command_line);
  // Only a warning: the log is still written.
  if (options.logfile)
    err << "warning: `--logfile` is deprecated\n" << std::flush;

  const std::vector<const CaseDescriptor*> offered = offered_cases(registry, env);
  const std::vector<SelectedCase> selection = select_cases(offered, options);
  // A listing runs neither the before_cases hook nor any case; pretty format adds a count, e.g.
  // "\n2 tests, 0 benchmarks".
  if (options.list) {
    for (const SelectedCase& c : selection)
      out << c.descriptor->name << ": test\n";
    if (options.format == ReportFormat::pretty)
      out << '\n'
          << selection.size() << (selection.size() == 1 ? " test" : " tests") << ", 0 benchmarks\n";
    return written(out, err, exit_success);
  }
  // Filtered out is offered minus selected: 20 offered and 5 selected gives 15, counting drops by
  // --skip and by the ignored-only mode too.
  return run_cases_and_report(selection, offered.size() - selection.size(), options, env, out, err,
                              before_cases);
}

void run_main(int argc, char** argv, Registry registry) {
  // First, before any thread starts or file is opened.
  platform::prepare_process();
  // Made before the first case, and so before any thread starts.
  std::optional<InterruptWatch> interrupts;
  // Given to run as its before_cases hook, so the watch is made only when cases are to run; a
  // failure to make it becomes the refusal's reason.
  const auto watch_interrupts = [&]() -> std::optional<std::string> {
    try {
      interrupts.emplace();
      return std::nullopt;
    } catch (const std::exception& e) {
      return e.what();
    }
  };
  const std::vector<std::string> args(argv, argv + argc);
  const int status =
      run(args, registry, process_environment(), std::cout, std::cerr, watch_interrupts);
  // Only when a run of cases began: its leftover child processes are ended, and an interrupted run
  // ends through the watch.
  if (interrupts) {
    platform::end_child_processes();
    if (stop_requested())
      interrupts->end_interrupted();
    interrupts.reset();
  }
  // Only a failing status ends the process here; success returns to the caller.
  if (status != exit_success)
    std::exit(status);
}

}  // namespace runner

/*
 * Runs a Suite executable in a child process with a fresh scratch temporary directory, and returns
 * its exit status, both output streams and the names it left in that directory. A one-time
 * initialiser first clears the runner's variables from this process, so each Suite sees only the
 * ones a test passes.
 */
#include "tests/e2e/suite_run.h"

#include "driver/process.h"
#include "runner/options.h"
#include "tests/support/environment.h"
#include "tests/support/scratch_dir.h"

namespace e2e {
namespace {

// The report as it reads by default, whatever started the tests: the Suites
// they run never see these unless a test sets them.
[[maybe_unused]] const bool default_report = [] {
  namespace variable = runner::variable;
  // This runs once at static initialisation, before any test calls run_suite. Variables that a
  // test passes in `env` are still set on the Suite's command.
  for (const std::string_view name :
       {variable::test_threads, variable::no_capture, variable::backtrace, variable::tool_runs,
        variable::keep_homes, variable::tool_timeout, variable::contract})
    test_support::set_variable(std::string(name), std::nullopt);
  return true;
}();

}  // namespace

SuiteRun run_suite(const std::filesystem::path& suite, const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& env,
                   const std::string& temp_prefix,
                   const std::function<void(const std::filesystem::path&)>& inspect) {
  test_support::ScratchDir temp_dir(temp_prefix);
  driver::Command command(suite);
  for (const auto& arg : args) {
    command.arg(arg);
  }
  for (const auto& [name, value] : env) {
    command.env(name, value);
  }
  for (const std::string& name : test_support::temp_directory_variables())
    command.env(name, driver::path_text(temp_dir.path()));

  driver::ProcessOutput output = driver::spawn(command).wait_with_output();

  SuiteRun run;
  run.exit_code = output.exit_code.value_or(-1);
  run.report = std::move(output.stdout_bytes);
  run.errors = std::move(output.stderr_bytes);
  run.temp_dir = driver::path_text(temp_dir.path());
  // Only top-level names are collected, while the directory still exists. It is removed when
  // temp_dir goes out of scope, after inspect has run.
  for (const auto& entry : std::filesystem::directory_iterator(temp_dir.path())) {
    run.leftovers.push_back(entry.path().filename().string());
  }
  if (inspect)
    inspect(temp_dir.path());
  return run;
}

}  // namespace e2e

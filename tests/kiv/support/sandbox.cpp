/*
 * Gives each test a scratch home directory and runs the kiv executable, or any other command, with
 * that home and its spool root in the environment. The scratch directory and the home are both set
 * up in the constructor, so every run, delivery, registration and snapshot works on that one tree.
 * run_command is the single path to a child process: the other run, hook and deliver methods build
 * ChildOptions and funnel into it. The free file helpers throw std::runtime_error on I/O failure,
 * and snapshot uses them to turn the whole home into sorted text that a test can compare.
 */
#include "tests/kiv/support/sandbox.h"

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "driver/hook_runner.h"
#include "driver/kiv_command.h"
#include "driver/process.h"
#include "fixture/agent.h"
#include "tests/support/environment.h"

namespace kiv_test {

using driver::path_text;

namespace {

// The variables that a test can leave unset for the tool (ChildOptions::env),
// gone from this process before any test runs, whatever started it.
[[maybe_unused]] const bool unset_for_tools = [] {
  for (const char* name : {"RUZ_HOME", "KIV_SESSION_ID"})
    test_support::set_variable(name, std::nullopt);
  // The value only exists so that the lambda runs as a namespace-scope initializer;
  // [[maybe_unused]] keeps the never-read bool from drawing a warning.
  return true;
}();

}  // namespace

std::string kiv_path() {
  // The result is the first word of the command that run() hands to run_command.
  return path_text(driver::kiv_executable());
}

// home_ is built from scratch_.path(), so this relies on scratch_ being declared before home_,
// because members are initialized in declaration order.
Sandbox::Sandbox() : scratch_("kiv-test-"), home_(scratch_.path()) {
  fs::create_directories(kivery());
}

// The home becomes a named subdirectory of the scratch directory, for example scratch/"home with
// space" for u8"home with space", so tests can give the tool a home path with unusual characters.
Sandbox::Sandbox(std::u8string_view home_name)
    : scratch_("kiv-test-"), home_(scratch_.path() / fs::path(home_name)) {
  fs::create_directories(kivery());
}

fs::path Sandbox::register_agent(const std::string& agent_id, const std::string& session_id) const {
  return fixture::register_agent(home_, agent_id, session_id);
}

ChildResult Sandbox::run(ChildOptions options, std::optional<std::string> session_env) const {
  return run_command({kiv_path()}, std::move(options), std::move(session_env));
}

ChildResult Sandbox::run_command(const std::vector<std::string>& command, ChildOptions options,
                                 std::optional<std::string> session_env) const {
  // command[0] is the program and the remaining words go before the caller's own arguments; for
  // example, {"env", "kiv", "x"} with args {"y"} runs env with {"kiv", "x", "y"}.
  options.args.insert(options.args.begin(), command.begin() + 1, command.end());
  // An empty session_env is passed on as an empty optional, the form ChildOptions::env uses for a
  // variable left unset.
  std::vector<std::pair<std::string, std::optional<std::string>>> env = {
      {"HOME", path_text(home_)},
      {"USERPROFILE", path_text(home_)},
      {"RUZ_HOME", path_text(root())},
      {"KIV_SESSION_ID", std::move(session_env)},
  };
  // The caller's variables are appended after the sandbox's four, so they come later in the list
  // that run_child receives.
  env.insert(env.end(), options.env.begin(), options.env.end());
  options.env = std::move(env);
  return run_child(command.at(0), options);
}

ChildResult Sandbox::run(std::vector<std::string> args, std::string input,
                         std::optional<std::string> session_env) const {
  ChildOptions options;
  options.args = std::move(args);
  options.input = std::move(input);
  return run(std::move(options), std::move(session_env));
}

ChildResult Sandbox::hook_check(const std::string& session_id) const {
  // The session id goes both into the JSON payload on standard input and into KIV_SESSION_ID.
  return run({"hook-check"}, driver::hook_check_payload(session_id), session_id);
}

ChildResult Sandbox::hook_idle(const std::string& session_id) const {
  return run({"hook-idle"}, driver::hook_idle_payload(session_id), session_id);
}

ChildResult Sandbox::deliver(const std::string& recipient, const std::string& sender,
                             const std::string& body) const {
  // The body reaches the tool as standard input, not as an argument.
  return run({"deliver", recipient, sender}, body);
}

std::string Sandbox::snapshot() const {
  std::map<std::string, std::string> entries;
  // Entries go into a std::map keyed by relative path, so the text is sorted and does not depend
  // on the order the directory iterator visits them in.
  for (const auto& entry : fs::recursive_directory_iterator(home_)) {
    auto name = path_text(fs::relative(entry.path(), home_));
    // The symlink test comes first because is_directory follows links, so a link to a directory
    // would otherwise be reported as "dir".
    if (entry.is_symlink()) {
      entries[name] = "link " + path_text(fs::read_symlink(entry.path()));
    } else if (entry.is_directory()) {
      entries[name] = "dir";
    } else {
      // File contents are inserted raw, so a file holding newlines spans several lines of the
      // snapshot.
      entries[name] = "file " + read_file(entry.path());
    }
  }
  std::ostringstream text;
  for (const auto& [name, what] : entries)
    text << name << ": " << what << "\n";
  return text.str();
}

void write_file(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // The stream state is checked after writing, so both an open failure and a failed write raise
  // the error.
  if (!out)
    throw std::runtime_error("cannot write " + path_text(path));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  // If the file cannot be opened, the stream is left failed and this check turns that into an
  // exception.
  if (!in)
    throw std::runtime_error("cannot read " + path_text(path));
  return content.str();
}

bool entry_exists(const fs::path& path) {
  std::error_code error;
  // symlink_status does not follow links, so a dangling symlink counts as existing; with the
  // error_code overload, any error gives an unknown status and therefore false.
  return fs::exists(fs::symlink_status(path, error));
}

}  // namespace kiv_test

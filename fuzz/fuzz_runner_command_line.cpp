// The runner's command line over any words, and its worker count from the
// SUITE_TEST_THREADS variable. The input is the variable's value, then the
// words, each ended by a NUL byte.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz/check.h"
#include "runner/options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    words.emplace_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  std::optional<std::string> test_threads;
  if (!words.empty()) {
    if (!words.front().empty())
      test_threads = words.front();
    words.front() = "hook_chain";  // the program's path comes first
  } else {
    words.emplace_back("hook_chain");
  }

  const auto command_line = runner::parse_command_line(words);
  if (const auto* help = std::get_if<runner::HelpRequest>(&command_line)) {
    fuzz::require(!runner::usage(help->program).empty(), "help has a text");
  } else if (const auto* error = std::get_if<runner::CommandLineError>(&command_line)) {
    fuzz::require(!error->reason.empty(), "a refusal gives its reason");
  } else {
    const auto& options = std::get<runner::Options>(command_line);
    const auto workers = runner::resolve_worker_count(
        options, runner::Environment{.test_threads = test_threads, .processors = 2});
    if (const auto* count = std::get_if<std::size_t>(&workers))
      fuzz::require(*count > 0, "at least one worker");
    else
      fuzz::require(!options.test_threads && test_threads, "only the variable is refused");
  }
  return 0;
}

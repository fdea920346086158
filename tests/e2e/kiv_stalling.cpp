// A kiv tool whose `hook-idle` never ends; the bundled kiv runs every other
// subcommand, so the cases without hook-idle pass. On Linux the tool becomes
// the bundled kiv (exec), so that it starts no process outside its own process
// group, as a tool need not. KIV_STALL says how hook-idle stalls:
//   sleep (the default)  the tool sleeps without end;
//   helper               a background helper that holds the tool's standard
//                        output sleeps without end, while the tool itself runs
//                        the bundled kiv and exits (not on Windows).
//   escaped-helper       the same, with the helper in a session of its own,
//                        out of the tool's process group (not on Windows);
//   escaped-stall        that helper, while the tool itself sleeps without end
//                        (not on Windows);
//   daemon               a daemon, forked twice, in a session of its own and
//                        with its standard streams on /dev/null, sleeps without
//                        end, while the tool runs the bundled kiv (not on Windows).
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "driver/kiv_command.h"
#include "driver/process.h"
#include "tests/support/environment.h"
#include "tests/support/test_tool.h"

namespace {

[[noreturn]] void sleep_without_end() {
  for (;;)
    std::this_thread::sleep_for(std::chrono::hours(1));
}

// Runs the bundled kiv with our arguments and input, passing its output on.
int run_bundled_kiv(const std::vector<std::string>& args) {
#ifndef _WIN32
  std::vector<std::string> words{driver::kiv_executable().native()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  throw std::system_error(errno, std::system_category(), "cannot run " + words[0]);
#else
  driver::Command command(driver::kiv_executable());
  for (const auto& arg : args)
    command.arg(arg);
  const std::string input{std::istreambuf_iterator<char>(std::cin), {}};
  driver::Child child = driver::spawn(command);
  try {
    child.write_stdin(input);
  } catch (const std::system_error&) {
    // The tool closed its input without reading all of it: its own business.
  }
  const driver::ProcessOutput output = child.wait_with_output();
  std::cout << output.stdout_bytes << std::flush;
  std::cerr << output.stderr_bytes << std::flush;
  if (!output.exit_code)
    test_tool::die_abnormally();
  return *output.exit_code;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  test_tool::use_binary_standard_streams();
  const std::vector<std::string> args = test_tool::arguments(argc, argv);
  const std::string stall = test_support::variable("KIV_STALL").value_or("sleep");
  try {
    if (!args.empty() && args[0] == "hook-idle") {
      if (stall == "sleep")
        sleep_without_end();
#ifndef _WIN32
      if (stall == "helper") {
        if (::fork() == 0)
          sleep_without_end();  // holds the inherited standard output
        return run_bundled_kiv(args);
      }
      if (stall == "escaped-helper" || stall == "escaped-stall") {
        if (::fork() == 0) {
          ::setsid();
          sleep_without_end();
        }
        if (stall == "escaped-stall")
          sleep_without_end();
        return run_bundled_kiv(args);
      }
      if (stall == "daemon") {
        if (const pid_t first = ::fork(); first == 0) {
          ::setsid();
          if (::fork() == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            for (int fd = 0; fd < 3; ++fd)
              ::dup2(null, fd);
            sleep_without_end();
          }
          ::_exit(0);
        } else {
          ::waitpid(first, nullptr, 0);
        }
        return run_bundled_kiv(args);
      }
#endif
      std::cerr << "kiv_stalling: unknown KIV_STALL '" << stall << "'\n";
      return 99;
    }
    return run_bundled_kiv(args);
  } catch (const std::exception& error) {
    std::cerr << "kiv_stalling: " << error.what() << "\n";
    return 99;
  }
}

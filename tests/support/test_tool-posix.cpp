#include <signal.h>
#include <spawn.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/test_tool.h"

extern char** environ;

namespace test_tool {

void use_binary_standard_streams() {}

std::vector<std::string> arguments(int argc, char** argv) {
  return {argv + 1, argv + argc};
}

bool start_copy(const std::string& argument) {
  std::string self = "/proc/self/exe";
  std::string arg = argument;
  char* argv[] = {self.data(), arg.data(), nullptr};
  pid_t pid = 0;
  return ::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) == 0;
}

void die_abnormally() {
  std::fflush(nullptr);
  ::raise(SIGKILL);
  std::abort();
}

}  // namespace test_tool

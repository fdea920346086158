/*
 * Implements the test tool's process helpers for POSIX, where standard streams already pass bytes
 * unchanged and argv needs no conversion; copies are spawned from /proc/self/exe with the
 * inherited environment.
 */
#include <fcntl.h>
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

bool start_copy(const std::string& argument, CopyStart how) {
  std::string self = "/proc/self/exe";
  std::string arg = argument;
  char* argv[] = {self.data(), arg.data(), nullptr};
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Escaped and daemon copies get a session of their own, leaving the tool's process group; a
  // daemon's three standard streams are reopened on /dev/null.
  if (how != CopyStart::beside)
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  for (int fd = 0; how == CopyStart::daemon && fd < 3; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  pid_t pid = 0;
  // The child is never waited for; only the spawn's own result is returned.
  const bool started = ::posix_spawn(&pid, self.c_str(), &actions, &attributes, argv, environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return started;
}

void die_abnormally() {
  std::fflush(nullptr);
  ::raise(SIGKILL);
  std::abort();
}

}  // namespace test_tool

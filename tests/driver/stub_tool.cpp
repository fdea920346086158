// Stand-in tool whose first argument picks a misbehaviour:
//   exit-N          read the input, exit with N
//   killed          read the input, die abnormally (SIGKILL; a crash's status on Windows)
//   invalid-utf8    read the input, print bytes that are not UTF-8
//   flood           read the input, print 10 MB on standard error, then 10 MB on output
//   no-read         close standard input unread and exit
//   no-read-hang    close standard input unread, then hang
//   tree            start a copy of itself in mode held, sharing the standard streams, then hang
//   helper          the same, but exit 0 once the copy runs, leaving it behind
//   held            create $HOME/held, then hang
//   escaped-tree    as tree, with a copy escaped from the tool's group (see
//                   test_tool::CopyStart), which still holds the standard streams
//   escaped-helper  as helper, with the copy escaped the same way
//   daemon          start a copy in mode held as a daemon, then exit 0 at once
//   orphans         the same with 500 copies, each in a group of its own
//   broken-pipe     write into a pipe whose reader is gone (POSIX), then exit 0
// To hang is to sleep for a minute, then create $HOME/outlived and exit 0: a
// stand-in for forever that a test can outwait, and that a killed tool never ends.
// A helper exits only once its copy has created $HOME/held. Under Wine, ending
// a job while a process in it is still starting (such as the console host the
// copy starts for itself) can leave a Unix process that no Windows call reaches
// and that never ends, holding the Unix standard error it inherited: the test's.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "tests/support/environment.h"
#include "tests/support/test_tool.h"

namespace {

constexpr std::size_t flood_size = 10 * 1024 * 1024;
constexpr int orphan_count = 500;

void read_input() {
  char buffer[4096];
  while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
  }
}

std::string in_home(const std::string& name) {
  return test_support::variable("HOME").value_or(".") + "/" + name;
}

void create_in_home(const std::string& name) {
  std::ofstream(in_home(name)) << name;
}

// Exits 0 once the copy runs, 98 if it has not within a minute.
int leave_copy_running() {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!std::filesystem::exists(in_home("held"))) {
    if (std::chrono::steady_clock::now() > give_up)
      return 98;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}

int hang() {
  std::this_thread::sleep_for(std::chrono::minutes(1));
  create_in_home("outlived");
  return 0;
}

void write_all(std::FILE* stream, std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
  test_tool::use_binary_standard_streams();
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "no-read") {
    std::fclose(stdin);
    return 3;
  }
  if (mode == "no-read-hang") {
    std::fclose(stdin);
    return hang();
  }
  if (mode == "tree" || mode == "helper") {
    if (!test_tool::start_copy("held"))
      return 99;
    return mode == "tree" ? hang() : leave_copy_running();
  }
  if (mode == "escaped-tree" || mode == "escaped-helper" || mode == "daemon") {
    if (!test_tool::start_copy("held", mode == "daemon" ? test_tool::CopyStart::daemon
                                                        : test_tool::CopyStart::escaped))
      return 99;
    if (mode == "escaped-tree")
      return hang();
    return mode == "escaped-helper" ? leave_copy_running() : 0;
  }
  if (mode == "orphans") {
    for (int i = 0; i < orphan_count; ++i) {
      if (!test_tool::start_copy("held", test_tool::CopyStart::daemon))
        return 99;
    }
    return 0;
  }
#ifndef _WIN32
  if (mode == "broken-pipe") {
    int ends[2];
    if (::pipe(ends) != 0)
      return 99;
    ::close(ends[0]);
    [[maybe_unused]] const auto written = ::write(ends[1], "x", 1);
    return 0;
  }
#endif
  if (mode == "held") {
    create_in_home("held");
    return hang();
  }

  read_input();
  if (mode.starts_with("exit-"))
    return std::atoi(argv[1] + 5);
  if (mode == "killed")
    test_tool::die_abnormally();
  if (mode == "invalid-utf8") {
    write_all(stdout, "ok \xff\xfe end\n");
    write_all(stderr, "cut \xe2\x82");
    return 0;
  }
  if (mode == "flood") {
    write_all(stderr, std::string(flood_size, 'e'));
    write_all(stdout, std::string(flood_size, 'o'));
    return 0;
  }
  return 100;
}

// Start failures that name their cause: a table of small files that exist and
// cannot be started, each run through run_tool as a hook run is.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

#include "driver/run_record.h"
#include "driver/tool_run.h"
#include "tests/driver/test_support.h"
#include "tests/support/environment.h"
#include "tests/support/failure_of.h"
#include "tests/support/scratch_dir.h"

namespace driver {
namespace {

namespace fs = std::filesystem;

enum class Kind { file, executable, directory, missing };

struct Fixture {
  const char* name;
  Kind kind;
  std::string contents;  // of a file; "<scratch>" stands for the scratch directory
  int error;             // errno on POSIX, the Windows error code; -1: whichever
  std::string cause;     // after "; ", with "<scratch>" as above; empty: the description alone
};

#ifdef _WIN32
// Three rows share ERROR_BAD_EXE_FORMAT and differ only in their contents, so the cause after the
// platform's text is what tells them apart.
const Fixture fixtures[] = {
    {"plain-text.exe", Kind::file, "plain text\n", ERROR_BAD_EXE_FORMAT,
     "it is not a Windows program (.exe)"},
    {"script.exe", Kind::file, "#!/bin/sh\r\necho hi\r\n", ERROR_BAD_EXE_FORMAT,
     "it is a script with a #! line, and Windows starts only programs (.exe)"},
    {"damaged.exe", Kind::file, "MZ and nothing a program needs\n", ERROR_BAD_EXE_FORMAT,
     "it is a Windows program for another kind of machine, or a damaged one"},
    // Windows says "access denied", Wine "invalid handle".
    {"a-directory.exe", Kind::directory, "", -1, "it is a directory"},
    {"missing.exe", Kind::missing, "", ERROR_FILE_NOT_FOUND, ""},
};
#else
// ENOENT serves a missing interpreter, a #! line ending in a carriage return, and a missing file.
// Only the cause separates them, and the missing row expects none.
const Fixture fixtures[] = {
    {"no-interpreter", Kind::executable, "#!/nonexistent/python9 -u\nprint()\n", ENOENT,
     "its #! line names the interpreter /nonexistent/python9, which does not exist"},
    {"crlf", Kind::executable, "#!/bin/sh\r\necho hi\r\n", ENOENT,
     "its #! line ends in a carriage return (Windows line ends)"},
    {"plain-text", Kind::executable, "echo hi\n", ENOEXEC,
     "it is neither a program for this machine nor a script with a #! line"},
    {"not-executable", Kind::file, "#!/bin/sh\necho hi\n", EACCES, "it is not executable"},
    {"interpreter-not-executable", Kind::executable, "#!<scratch>/not-executable\n", EACCES,
     "its #! line names the interpreter <scratch>/not-executable, which is not executable"},
    {"a-directory", Kind::directory, "", EACCES, "it is a directory"},
    {"missing", Kind::missing, "", ENOENT, ""},
};
#endif

// Replaces only the first "<scratch>", and no row holds more than one. For example, with a scratch
// directory of /tmp/s, "#!<scratch>/not-executable\n" becomes "#!/tmp/s/not-executable\n". Text
// without the placeholder comes back unchanged.
std::string with_scratch(std::string text, const fs::path& scratch) {
  const std::string placeholder = "<scratch>";
  if (const auto at = text.find(placeholder); at != std::string::npos)
    text.replace(at, placeholder.size(), path_text(scratch));
  return text;
}

// Every path is made before any is run, because the interpreter-not-executable row names the
// not-executable file as its interpreter and needs it to exist when it runs.
TEST(StartFailure, NamesTheCauseAfterThePlatformsDescription) {
  const test_support::ScratchDir scratch;
  for (const Fixture& f : fixtures) {
    const fs::path program = scratch.path() / f.name;
    if (f.kind == Kind::directory) {
      fs::create_directory(program);
    } else if (f.kind != Kind::missing) {
      // Binary mode writes the bytes exactly, so a "\r\n" in the contents reaches the file as
      // written.
      std::ofstream(program, std::ios::binary) << with_scratch(f.contents, scratch.path());
      const auto execute = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
      // Executable rows gain all three execute bits and file rows lose them all. This way the
      // result does not rest on the mode the file was created with.
      fs::permissions(
          program, execute,
          f.kind == Kind::executable ? fs::perm_options::add : fs::perm_options::remove);
    }
  }
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.name);
    const fs::path program = scratch.path() / f.name;
    const std::string message = test_support::failure_of([&] {
      run_tool(Command(program), "{}",
               {"failed to spawn hook-check", "failed to wait on hook-check"});
    });
    // For the missing row on POSIX, with scratch /tmp/s, this builds "failed to spawn hook-check:
    // cannot start /tmp/s/missing: ". The platform's text for ENOENT follows, with no cause after
    // it.
    const std::string start =
        "failed to spawn hook-check: cannot start " + path_text(program) + ": ";
    const std::string end = f.cause.empty() ? "" : "; " + with_scratch(f.cause, scratch.path());
    // With -1 the platform's description may vary, so only the expected start and end are checked.
    if (f.error == -1) {
      EXPECT_TRUE(message.starts_with(start) && message.ends_with(end)) << message;
    } else {
      EXPECT_EQ(message, start + std::system_category().message(f.error) + end);
    }
  }
  // No failed start may leave behind a child, whether running or unreaped.
  EXPECT_FALSE(driver_test::has_child_process());
}

#ifndef _WIN32
// A script that starts, but whose interpreter env cannot run, ends with 127
// (or 126) and says why on standard error: its record names the cause as a
// failed start would.
TEST(ExitCause, NamesTheInterpreterThatEnvCouldNotRun) {
  const test_support::ScratchDir scratch;
  fs::create_directory(scratch.path() / "bin");
  // Nothing adds an execute bit to this file, so env can find it on PATH but cannot run it.
  std::ofstream(scratch.path() / "bin" / "not-executable-sh") << "#!/bin/sh\n";
  const std::optional<std::string> search_path = test_support::variable("PATH");
  // Putting scratch/bin first lets env find not-executable-sh there. The old PATH is kept so it
  // can be put back at the end.
  test_support::set_variable("PATH",
                             path_text(scratch.path() / "bin") + ":" + search_path.value_or(""));
  struct Row {
    const char* name;
    std::string contents;
    std::string cause;  // after "; "; empty: none
  };
  const Row rows[] = {
      {"crlf", "#!/usr/bin/env sh\r\necho hi\r\n",
       "its #! line ends in a carriage return (Windows line ends)"},
      {"missing", "#!/usr/bin/env -S no-such-interpreter-9 -u\nprint()\n",
       "its #! line names the interpreter no-such-interpreter-9 through env, which is not on "
       "PATH"},
      {"not-executable", "#!/usr/bin/env not-executable-sh\n",
       "its #! line names the interpreter not-executable-sh through env, which is " +
           path_text(scratch.path() / "bin" / "not-executable-sh") + " and not executable"},
      // Its own 127, with nothing on standard error about its interpreter.
      {"own-127", "#!/usr/bin/env sh\nexit 127\n", ""},
      {"not-env", "#!/bin/sh\nno-such-command-9\n", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path program = scratch.path() / row.name;
    std::ofstream(program, std::ios::binary) << row.contents;
    fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add);
    // A fresh log for each row means each one must record exactly its own single run.
    RunLog log;
    run_tool(Command(program), "", {"deliver failed"});
    ASSERT_EQ(log.runs().size(), 1u);
    const std::string ending = log.runs()[0].ending();
    // The prefix "exit status 12" covers both 126 and 127.
    EXPECT_TRUE(ending.starts_with("exit status 12")) << ending;
    if (row.cause.empty()) {
      // own-127 and not-env end with 127 without env saying anything about an interpreter, so no
      // cause may be added.
      EXPECT_EQ(ending.find("; "), std::string::npos) << ending;
    } else {
      // The cause comes straight after the run's duration, which ends in " ms".
      EXPECT_TRUE(ending.ends_with(" ms; " + row.cause)) << ending;
    }
  }
  // Puts back the PATH read before the rows ran.
  test_support::set_variable("PATH", search_path);
}
#endif

}  // namespace
}  // namespace driver

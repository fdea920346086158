#include "driver/run_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <aclapi.h>
#else
#include <unistd.h>
#endif

#include "driver/tool_run.h"
#include "runner/failure.h"
#include "tests/support/environment.h"
#include "tests/support/failure_of.h"
#include "tests/support/scratch_dir.h"

namespace driver {
namespace {

// The record of one finished run of `program` that printed `out`.
RunRecord finished_run(std::string out, std::string input = "{}") {
  ProcessOutput output;
  output.exit_code = 0;
  output.stdout_bytes = std::move(out);
  RunRecord run{Command("/bin/kiv").arg("hook-check").env("HOME", "/tmp/h"),
                std::move(input),
                std::chrono::milliseconds(2),
                output,
                {},
                {}};
  return run;
}

// The record's stdout part: from "stdout: " to the stderr line.
std::string shown_stdout(const std::string& out) {
  const std::string text = describe_runs(std::vector{finished_run(out)});
  const auto from = text.find("  stdout: ");
  return text.substr(from, text.find("\n  stderr: ") - from);
}

TEST(RunRecord, EveryByteOfAStreamCanBeSeen) {
  struct Row {
    std::string bytes;
    std::string shown;
  };
  const Row rows[] = {
      {"", "  stdout: 0 bytes"},
      {"\n", "  stdout: 1 byte\n    | \\n"},
      {"a\nb\n", "  stdout: 4 bytes\n    | a\\n\n    | b\\n"},
      {"tab\there\r\n", "  stdout: 10 bytes\n    | tab\\there\\r\\n"},
      {std::string("nul\0end", 7), "  stdout: 7 bytes\n    | nul\\x00end"},
      {"bad \xff\xc3 utf-8 \\", "  stdout: 14 bytes\n    | bad \\xff\\xc3 utf-8 \\\\"},
      {"caf\u00e9 \u00a0\u2028{}", "  stdout: 13 bytes\n    | caf\u00e9 \\u{00A0}\\u{2028}{}"},
      {"ends in a space ", "  stdout: 16 bytes\n    | ends in a space\\x20"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(shown_stdout(row.bytes), row.shown);
}

// Each character that prints as nothing, as a blank, or that reorders the
// line is escaped, whatever its kind: format, bidi, filler, variation
// selector or tag.
TEST(RunRecord, EveryInvisibleCharacterIsEscaped) {
  for (const char32_t c :
       {0x00AD, 0x034F, 0x061C, 0x115F, 0x1160, 0x180E, 0x200B,  0x202E,  0x2066,  0x2067, 0x2068,
        0x2069, 0x3164, 0xFE0F, 0xFEFF, 0xFFA0, 0xFFF9, 0x1D173, 0xE0001, 0xE0041, 0xE01EF}) {
    std::string bytes;  // c in UTF-8, of two bytes or more
    const int length = c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    for (int i = length - 1; i > 0; --i)
      bytes.insert(bytes.begin(), static_cast<char>(0x80 | ((c >> (6 * (length - 1 - i))) & 0x3F)));
    bytes.insert(bytes.begin(), static_cast<char>((0xF00 >> length) | (c >> (6 * (length - 1)))));
    char escape[16];
    std::snprintf(escape, sizeof escape, "\\u{%04X}", static_cast<unsigned>(c));
    EXPECT_EQ(visible("<" + bytes + ">"), "<" + std::string(escape) + ">");
  }
  // Characters that show stay as they are.
  for (const std::string shown : {"\u00e9", "\u4e2d", "\u05d0", "\U0001F600", "\u2800"})
    EXPECT_EQ(visible(shown), shown);
}

// On one line: a line feed shows as an escape and the line goes on.
TEST(RunRecord, VisibleKeepsTheTextOnOneLine) {
  EXPECT_EQ(visible("\n"), "\\n");
  EXPECT_EQ(visible("a\nb\\c\x1b[31m "), "a\\nb\\\\c\\x1b[31m\\x20");
}

// A path is printed as it is unless something in it would not show; then it
// is quoted and escaped, so that nothing in it can pass for the Suite's words.
TEST(RunRecord, PrintablePathsAreUnchangedOrQuotedAndEscaped) {
  EXPECT_EQ(printable("/tmp/hook_chain-Qx3bZa"), "/tmp/hook_chain-Qx3bZa");
  EXPECT_EQ(printable("C:\\Users\\J (Work)\\x&y"), "C:\\Users\\J (Work)\\x&y");
  EXPECT_EQ(printable("/tmp/\"a\"\\b"), "/tmp/\"a\"\\b");
  EXPECT_EQ(printable("/tmp/x\ny/\"h\\\x1b[2J"), "\"/tmp/x\\ny/\\\"h\\\\\\x1b[2J\"");
  EXPECT_EQ(printable("/tmp/\u202Egnp.exe"), "\"/tmp/\\u{202E}gnp.exe\"");
}

TEST(RunRecord, ALongStreamKeepsItsHeadAndTail) {
  const std::string long_stream = std::string(5000, 'h') + std::string(3000, 't');
  const std::string shown = shown_stdout(long_stream);
  EXPECT_NE(shown.find("  stdout: 8000 bytes\n    | " + std::string(2048, 'h') +
                       "\n    ... 4928 bytes cut ...\n    | " + std::string(1024, 't')),
            std::string::npos)
      << shown;
}

TEST(RunRecord, NamesTheRunItsCommandVariablesAndInput) {
  const std::string text = describe_runs(std::vector{finished_run("", "{\"session_id\":\"s\"}")});
  EXPECT_EQ(text.substr(0, text.find("  stdout:")),
            "\ntool run 1 of 1 (hook-check): exit status 0 after 2.00 ms\n"
            "  command: /bin/kiv hook-check\n"
            "  variables:\n"
            "    HOME=/tmp/h\n"
            "  stdin: 18 bytes\n"
            "    | {\"session_id\":\"s\"}\n");
}

// The command line and the variables show every character too: a path that
// holds one that would not show is quoted and escaped.
TEST(RunRecord, TheCommandAndVariablesShowEveryCharacter) {
  RunRecord run = finished_run("");
  run.command = Command("/tmp/\x1b[8m/kiv").arg("hook-check").env("HOME", "/tmp/\u202Eh\n");
  const std::string text = describe_runs(std::vector{run});
  const std::string head = text.substr(0, text.find("  stdin:"));
  EXPECT_EQ(head.find_first_of("\x1b\r"), std::string::npos) << head;
  EXPECT_EQ(head.find("\u202E"), std::string::npos) << head;
  EXPECT_NE(head.find("  command: \""), std::string::npos) << head;
  EXPECT_NE(head.find("/tmp/\\x1b[8m/kiv"), std::string::npos) << head;
  EXPECT_NE(head.find("    \"HOME="), std::string::npos) << head;
  EXPECT_NE(head.find("\\u{202E}h\\n"), std::string::npos) << head;
  EXPECT_EQ(std::count(head.begin(), head.end(), '\n'), 5) << head;  // no line of its own
}

#ifndef _WIN32
TEST(RunRecord, QuotesForTheShell) {
  EXPECT_EQ(shell_quoted("/bin/kiv"), "/bin/kiv");
  EXPECT_EQ(shell_quoted(""), "''");
  EXPECT_EQ(shell_quoted("two words"), "'two words'");
  EXPECT_EQ(shell_quoted("it's $HOME"), "'it'\\''s $HOME'");
}

TEST(RunRecord, NamesTheSignal) {
  ProcessOutput output;
  output.signal = 6;
  EXPECT_EQ(describe_exit(output), "killed by SIGABRT");
}
#else
TEST(RunRecord, QuotesForCmd) {
  EXPECT_EQ(shell_quoted("C:\\kiv.exe"), "C:\\kiv.exe");
  EXPECT_EQ(shell_quoted("C:\\Program Files\\kiv.exe"), "\"C:\\Program Files\\kiv.exe\"");
  EXPECT_EQ(shell_quoted("a&b"), "\"a&b\"");
  EXPECT_EQ(shell_quoted("say \"hi\"\\"), "\"say \\\"hi\\\"\\\\\"");
}

TEST(RunRecord, NamesTheCrashStatus) {
  ProcessOutput output;
  output.exit_code = static_cast<std::int32_t>(0xC0000005u);
  EXPECT_EQ(describe_exit(output), "exit status 0xC0000005 (STATUS_ACCESS_VIOLATION)");
}
#endif

// A replay, run with the command the notice gives as typed at a prompt, hands
// the tool what the Suite handed it, whatever its arguments, its variables and
// the record's path hold: no shell reads any of it as its own.
TEST(RunRecord, AReplayHandsTheToolWhatTheSuiteDid) {
  Command command(ECHO_TOOL);
  for (const char* word : {"hook-check", "a\"&echo INJECTED&\"b", "50%PATH%", "x^y (z) <w> |v",
                           "it's $HOME `id`", "", "ends in \\", "\""})
    command.arg(word);
  command.env("KIV_SESSION_ID", "s\"&echo INJECTED&\"%PATH%^ $HOME");
  Child direct = spawn(command);
  direct.write_stdin("input");
  const ProcessOutput expected = direct.wait_with_output();

  const test_support::ScratchDir scratch;
  const std::filesystem::path parent =
      scratch.path() / "a&echo INJECTED&b %PATH% 50% ^x (Work) it's $HOME";
  std::filesystem::create_directory(parent);
  const RunRecord run{command, "input", {}, expected, {}, {}};
  const std::filesystem::path folder = write_runs(parent / "hook_chain-x.kept-", std::vector{run});
  const std::string typed =
      replay_command(folder / run_folder_name(0, run) / replay_script_name) + "\n";
#ifdef _WIN32
  // A prompt reading its commands from standard input, as typed; echo off,
  // but its banner and prompts may be shown.
  Child prompt =
      spawn(Command(test_support::variable("ComSpec").value_or("C:\\windows\\system32\\cmd.exe"))
                .arg("/d")
                .arg("/q"));
  prompt.write_stdin(typed + "exit\n");
#else
  Child prompt = spawn(Command("/bin/sh"));
  prompt.write_stdin(typed);
#endif
  const ProcessOutput replayed = prompt.wait_with_output();
  EXPECT_EQ(replayed.exit_code, 0);
  // Shown once, as the tool's argument: no shell ran the echo.
  const auto at = replayed.stdout_bytes.find(expected.stdout_bytes);
  EXPECT_NE(at, std::string::npos) << replayed.stdout_bytes;
  EXPECT_EQ(replayed.stdout_bytes.find("INJECTED"), expected.stdout_bytes.find("INJECTED") + at)
      << replayed.stdout_bytes;
  EXPECT_EQ(replayed.stdout_bytes.rfind("INJECTED"), expected.stdout_bytes.rfind("INJECTED") + at)
      << replayed.stdout_bytes;
  EXPECT_EQ(replayed.stderr_bytes, "input");
}

// The record's folder is made where nothing was, and everything in it is new:
// nothing planted at its path or in it is used, followed or changed.
TEST(RecordFolder, IsMadeWhereNothingWasAndWrittenOnlyAsNew) {
  namespace fs = std::filesystem;
  const test_support::ScratchDir scratch;
  const fs::path target = scratch.path() / "target";
  std::ofstream(target, std::ios::binary) << "the user's";
  fs::create_directory(scratch.path() / "planted");
  std::ofstream(scratch.path() / "file", std::ios::binary) << "x";
  std::vector<fs::path> taken = {scratch.path() / "planted", scratch.path() / "file"};
  if (test_support::create_symlink(scratch.path() / "missing", scratch.path() / "dangling"))
    taken.push_back(scratch.path() / "dangling");
  for (const fs::path& path : taken) {
    SCOPED_TRACE(path_text(path));
    try {
      RecordFolder::create(path);
      ADD_FAILURE() << "a record folder was made where something was";
    } catch (const fs::filesystem_error& error) {
      EXPECT_EQ(error.code(), std::errc::file_exists) << error.what();
      EXPECT_EQ(error.path1(), path);
    }
  }
  EXPECT_FALSE(fs::exists(scratch.path() / "missing"));

  const RecordFolder folder = RecordFolder::create(scratch.path() / "record");
  folder.write_file("kept", "first");
  const RecordFolder inner = folder.create_folder("1-run");
  EXPECT_THROW(folder.create_folder("1-run"), fs::filesystem_error);
  std::vector<std::string> names = {"kept"};
  if (test_support::create_symlink(target, folder.path() / "link"))
    names.push_back("link");
  for (const std::string& name : names)
    EXPECT_THROW(folder.write_file(name, "second"), fs::filesystem_error) << name;
  std::ifstream kept(folder.path() / "kept", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "first");
  std::ifstream user(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(user), {}), "the user's");
}

// Every record is a folder of its own, and private: 0700 folders, 0600 files
// (the replay script 0700), which another user can neither list nor read; on
// Windows a folder whose access lets this user alone in.
TEST(RunRecord, EachRecordIsAFreshPrivateFolder) {
  namespace fs = std::filesystem;
  const test_support::ScratchDir scratch;
  const auto runs = std::vector{finished_run("out")};
  const fs::path first = write_runs(scratch.path() / "home.kept-", runs);
  const fs::path second = write_runs(scratch.path() / "home.kept-", runs);
  EXPECT_NE(first, second);
  for (const fs::path& record : {first, second}) {
    const std::string name = path_text(record.filename());
    EXPECT_EQ(name.size(), std::string("home.kept-").size() + 6) << name;
    EXPECT_EQ(name.rfind("home.kept-", 0), 0u) << name;
  }
#ifdef _WIN32
  if (::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr)
    GTEST_SKIP() << "Wine keeps no access list of a file's own: it shows one made from the "
                    "file's Unix mode";
  // One entry, which lets this user in, and none of the temporary directory's.
  for (const fs::path& path : {first, first / "1-hook-check" / "stdin"}) {
    SCOPED_TRACE(path_text(path));
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                      nullptr, nullptr, &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorControl(descriptor, &control, &revision);
    if (path == first) {
      EXPECT_NE(control & SE_DACL_PROTECTED, 0);
    }
    ASSERT_NE(dacl, nullptr);
    EXPECT_EQ(dacl->AceCount, 1);
    ::LocalFree(descriptor);
  }
#else
  constexpr auto owner_rw = fs::perms::owner_read | fs::perms::owner_write;
  EXPECT_EQ(fs::status(first).permissions(), fs::perms::owner_all);
  for (const auto& entry : fs::recursive_directory_iterator(first)) {
    const fs::perms expected = entry.is_directory() || entry.path().filename() == "replay.sh"
                                   ? fs::perms::owner_all
                                   : owner_rw;
    EXPECT_EQ(entry.symlink_status().permissions(), expected) << entry.path();
  }
  if (::geteuid() != 0)
    GTEST_SKIP() << "reading as another user needs root to become one";
  fs::permissions(scratch.path(), fs::perms(0755));
  const ProcessOutput other = spawn(Command("/usr/bin/setpriv")
                                        .arg("--reuid=65534")
                                        .arg("--regid=65534")
                                        .arg("--clear-groups")
                                        .arg("/bin/cat")
                                        .arg(path_text(first / "1-hook-check" / "stdin")))
                                  .wait_with_output();
  EXPECT_NE(other.exit_code, 0);
  EXPECT_NE(other.stderr_bytes.find("Permission denied"), std::string::npos) << other.stderr_bytes;
#endif
}

// A tool run still going at the time limit is ended and its case fails,
// naming the run; the log holds the run, ended by the Suite.
TEST(RunRecord, TheTimeLimitEndsARunAndFailsItsCase) {
  test_support::ScratchDir home;
  runner::diagnosis.tool_timeout_seconds = 0.2;
  RunLog log;
  const std::string message = test_support::failure_of([&] {
    run_tool(Command(STUB_TOOL).env("HOME", path_text(home.path())).arg("no-read-hang"), "",
             {"deliver failed"});
  });
  runner::diagnosis = {};

  EXPECT_EQ(message, "no-read-hang did not finish within 0.2 s");
  ASSERT_EQ(log.runs().size(), 1u);
  EXPECT_NE(log.runs()[0].ending().find("; the Suite ended it at the time limit of 0.2 s"),
            std::string::npos)
      << log.runs()[0].ending();
}

}  // namespace
}  // namespace driver

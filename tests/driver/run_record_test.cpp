#include "driver/run_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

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
  const std::filesystem::path folder =
      scratch.path() / "a&echo INJECTED&b %PATH% 50% ^x (Work) it's $HOME" / "hook_chain-x.kept";
  const RunRecord run{command, "input", {}, expected, {}, {}};
  write_runs(folder, std::vector{run});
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

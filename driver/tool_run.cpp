#include "driver/tool_run.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "driver/run_record.h"
#include "driver/start_failure.h"
#include "driver/utf8_lossy.h"
#include "runner/check.h"
#include "runner/stop.h"

namespace driver {
namespace {

using Clock = std::chrono::steady_clock;

// The record of this run in the log listening on the thread, if one listens.
class Recording {
 public:
  Recording(const Command& command, std::string_view input)
      : log_(RunLog::current()), started_(Clock::now()) {
    if (log_ == nullptr)
      return;
    log_->runs().push_back(RunRecord{command, std::string(input), {}, std::nullopt, {}, {}});
  }

  // Moves `output` into the record, if one listens, and returns the record's;
  // else returns null and leaves `output` as it was. (One copy of a flood
  // of output is enough.)
  const ProcessOutput* ended(ProcessOutput& output, std::string_view ended_by = {}) {
    RunRecord* run = record();
    if (run == nullptr)
      return nullptr;
    run->output = std::move(output);
    run->ended_by = ended_by;
    return &*run->output;
  }
  void trouble(std::string text) {
    if (RunRecord* run = record())
      run->trouble = std::move(text);
  }

 private:
  RunRecord* record() {
    if (log_ == nullptr)
      return nullptr;
    RunRecord& run = log_->runs().back();
    run.took = Clock::now() - started_;
    return &run;
  }

  RunLog* log_;
  Clock::time_point started_;
};

// Ends the child once it has gone on for `seconds` more: a thread waits for
// the run's end or the limit, whichever comes first. Does nothing without a
// limit.
class TimeLimit {
 public:
  TimeLimit(Child& child, std::optional<double> seconds) {
    if (!seconds)
      return;
    // Beyond a year is no limit in practice, and keeps the clock's sums in range.
    const auto limit = std::chrono::duration<double>(std::min(*seconds, 365.0 * 24 * 3600));
    watch_ = std::thread([this, &child, limit] {
      std::unique_lock lock(lock_);
      if (!run_ended_.wait_for(lock, limit, [this] { return ended_; })) {
        expired_ = true;
        child.kill();
      }
    });
  }
  ~TimeLimit() { end(); }
  TimeLimit(const TimeLimit&) = delete;
  TimeLimit& operator=(const TimeLimit&) = delete;

  // Ends the watch; whether the limit ended the run.
  bool end() {
    if (!watch_.joinable())
      return false;
    {
      const std::lock_guard lock(lock_);
      ended_ = true;
    }
    run_ended_.notify_one();
    watch_.join();
    return expired_;
  }

 private:
  std::mutex lock_;
  std::condition_variable run_ended_;
  bool ended_ = false;
  bool expired_ = false;
  std::thread watch_;
};

// How long a tool that closed its input unread may still run: ample for one
// that is exiting, even on a loaded machine or in a sanitizer build.
constexpr double unread_grace_seconds = 2;

// "5 s", "0.5 s": the limit as the user gave it.
std::string limit_text() {
  char text[32];
  const auto [end, error] =
      std::to_chars(std::begin(text), std::end(text), *runner::diagnosis.tool_timeout_seconds);
  return std::string(text, error == std::errc() ? end : text) + " s";
}

}  // namespace

HookRun run_tool(const Command& command, std::string_view input, const RunFailureMessages& messages,
                 std::source_location where) {
  runner::check_not_stopped(where);
  Recording recording(command, input);
  Child child = [&] {
    try {
      return spawn(command);
    } catch (const std::system_error& error) {
      const std::string description = describe_start_failure(error, command.program());
      recording.trouble("not started: " + description);
      runner::fail_step(messages.spawn, description, where);
    }
  }();

  ProcessOutput output;
  bool timed_out = false;
  {
    // Runs at once if the stop came before this line; the wait then ends too.
    const runner::StopCallback kill_on_stop([&child] { child.kill(); });
    TimeLimit time_limit(child, runner::diagnosis.tool_timeout_seconds);
    // The child must be gone before the case fails and its sandbox is removed.
    const auto fail_unwritten = [&](const std::system_error& error) {
      recording.trouble(std::string("ended by the Suite: ") + error.what());
      runner::check_not_stopped(where);
      runner::fail_unexpected(error.what(), where);
    };
    std::optional<std::system_error> unread;
    try {
      child.write_stdin(input);
    } catch (const std::system_error& error) {
      if (error.code() != std::errc::broken_pipe) {
        child.end();
        fail_unwritten(error);
      }
      unread = error;
    }
    // A tool may exit without reading all its input (a hook that needs no
    // payload, a script whose interpreter env cannot find), which breaks the
    // pipe as it goes: it is judged by how it ended, whichever came first, its
    // exit or the Suite's write. One that closed its input and still runs
    // after a grace is ended, and the run fails.
    TimeLimit unread_grace(child, unread ? std::optional(unread_grace_seconds) : std::nullopt);
    try {
      output = child.wait_with_output();
    } catch (const std::system_error& error) {
      recording.trouble(error.what());
      runner::check_not_stopped(where);
      runner::fail_step(messages.wait, error.what(), where);
    }
    if (unread_grace.end())
      fail_unwritten(*unread);
    timed_out = time_limit.end();
  }
  const std::int32_t exit_code = output.exit_code.value_or(-1);
  std::string ended_by;
  if (runner::stop_requested())
    ended_by = "when the run was interrupted";
  else if (timed_out)
    ended_by = "at the time limit of " + limit_text();
  const ProcessOutput* recorded = recording.ended(output, ended_by);
  // A tool that the stop killed is not judged.
  runner::check_not_stopped(where);
  if (timed_out)
    runner::fail(run_name(command) + " did not finish within " + limit_text(), where);
  // The record keeps the bytes as printed; without one they are decoded in place.
  if (recorded != nullptr)
    return HookRun{decode_utf8_lossy(recorded->stdout_bytes),
                   decode_utf8_lossy(recorded->stderr_bytes), exit_code};
  return HookRun{decode_utf8_lossy(std::move(output.stdout_bytes)),
                 decode_utf8_lossy(std::move(output.stderr_bytes)), exit_code};
}

std::vector<HookRun> run_tools_together(std::span<const ToolStart> starts,
                                        const RunFailureMessages& messages,
                                        std::source_location where) {
  RunLog* const case_log = RunLog::current();
  std::vector<HookRun> results(starts.size());
  std::vector<std::exception_ptr> failures(starts.size());
  std::vector<std::vector<RunRecord>> records(starts.size());
  std::mutex lock;
  std::condition_variable released;
  bool go = false;
  bool ready = true;  // false: a thread could not start, and none runs its tool
  {
    std::vector<std::thread> threads;
    threads.reserve(starts.size());  // no reallocation, with threads running, can throw
    const auto release = [&](bool all_started) {
      {
        const std::lock_guard hold(lock);
        go = true;
        ready = all_started;
      }
      released.notify_all();
      for (std::thread& thread : threads)
        thread.join();
    };
    try {
      for (std::size_t i = 0; i < starts.size(); ++i) {
        threads.emplace_back([&, i] {
          // A thread's runs are recorded in a log of its own, then handed on.
          std::optional<RunLog> log;
          if (case_log != nullptr)
            log.emplace();
          {
            std::unique_lock hold(lock);
            released.wait(hold, [&] { return go; });
            if (!ready)
              return;
          }
          try {
            results[i] = run_tool(starts[i].command, starts[i].input, messages, where);
          } catch (...) {
            failures[i] = std::current_exception();
          }
          if (log)
            records[i] = std::move(log->runs());
        });
      }
    } catch (const std::system_error& error) {
      release(false);
      runner::fail_unexpected(std::string("cannot start a thread to run the tool: ") + error.what(),
                              where);
    }
    release(true);
  }
  for (auto& runs : records) {
    for (RunRecord& run : runs)
      case_log->runs().push_back(std::move(run));
  }
  for (const std::exception_ptr& failure : failures) {
    if (failure)
      std::rethrow_exception(failure);
  }
  return results;
}

}  // namespace driver

/*
 * Runs the selected cases on worker threads, at most max(workers, 1) at once, while the calling
 * thread does all the reporting. Each worker runs one case, queues its slot and result under a
 * lock and signals; the loop starts cases in selection order up to the limit, then waits for a
 * result or for the earliest slow deadline, reports notices or the finished case, joins its thread
 * and drops it from the running list. Once a stop is requested or a worker cannot start, no more
 * cases start, but those running are still waited for.
 */
#include "runner/scheduler.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <utility>

#include "runner/stop.h"

namespace runner {
namespace {

using Clock = std::chrono::steady_clock;

struct Running {
  std::size_t slot = 0;                      // the case's place in the selection
  std::optional<Clock::time_point> slow_at;  // none once the case was announced as slow
  std::jthread thread;
};

// Where workers hand finished cases to the thread that reports them.
struct Completions {
  std::mutex lock;
  std::condition_variable arrived;
  std::deque<std::pair<std::size_t, CaseResult>> results;  // by slot, oldest first
};

// A runner fault while running a case fails the case; it never ends the process.
CaseResult run_job(const CaseDescriptor& descriptor, ExecutionContext& context) {
  try {
    return execute_case(descriptor, context);
  } catch (const std::exception& e) {
    // The runner error's text becomes the case's captured output, so it shows in the failures
    // section.
    return {&descriptor, Verdict::failed, std::string("runner error: ") + e.what() + "\n", {}};
  }
}

}  // namespace

std::optional<std::string> run_cases(std::span<const SelectedCase> cases, std::size_t workers,
                                     std::chrono::milliseconds slow_after,
                                     ExecutionContext& context, Report& report,
                                     const StartWorker& start_worker) {
  Completions completions;  // declared before the threads, so that it outlives them
  std::list<Running> running;
  std::optional<std::string> worker_error;
  std::size_t next = 0;
  const auto may_start = [&] { return next < cases.size() && !worker_error && !stop_requested(); };

  while (may_start() || !running.empty()) {
    // A worker count of 0 is treated as 1, so the run still makes progress.
    while (may_start() && running.size() < std::max<std::size_t>(workers, 1)) {
      const std::size_t slot = next++;
      const CaseDescriptor& descriptor = *cases[slot].descriptor;
      report.case_started(descriptor);
      // Cases not to be run are reported as ignored in their turn and take no worker place.
      if (!cases[slot].run) {
        report.case_finished({&descriptor, Verdict::ignored, {}, {}});
        continue;
      }
      try {
        // The lambda holds references; completions and context outlive it because every started
        // thread is joined before run_cases returns.
        std::jthread thread = start_worker([&completions, &context, &descriptor, slot] {
          CaseResult result = run_job(descriptor, context);
          {
            const std::lock_guard guard(completions.lock);
            completions.results.emplace_back(slot, std::move(result));
          }
          completions.arrived.notify_one();
        });
        // The slow deadline counts from the start: with slow_after of 60 seconds the notice is due
        // 60 seconds later.
        running.push_back({slot, Clock::now() + slow_after, std::move(thread)});
      } catch (const std::exception& e) {
        worker_error = std::string("cannot start a worker thread: ") + e.what();
        // The case that could not start is reported failed; may_start is now false, so later cases
        // are never started and the summary counts them as not started.
        report.case_finished({&descriptor, Verdict::failed, *worker_error + "\n", {}});
      }
    }
    // Nothing running and may_start false lets the outer condition end the loop.
    if (running.empty())
      continue;

    // Wait for a case to end, or for the next one to be due for its slow notice.
    std::optional<Clock::time_point> due;
    for (const Running& r : running) {
      if (r.slow_at && (!due || *r.slow_at < *due))
        due = r.slow_at;
    }
    std::unique_lock guard(completions.lock);
    const auto ended = [&] { return !completions.results.empty(); };
    if (!due) {
      completions.arrived.wait(guard, ended);
    } else if (!completions.arrived.wait_until(guard, *due, ended)) {
      guard.unlock();
      const auto now = Clock::now();
      for (Running& r : running) {
        if (r.slow_at && *r.slow_at <= now) {
          r.slow_at.reset();
          report.case_running_long(*cases[r.slot].descriptor,
                                   std::chrono::duration_cast<std::chrono::seconds>(slow_after));
        }
      }
      continue;
    }
    // Results are taken in order of completion, whatever their slot.
    auto [slot, result] = std::move(completions.results.front());
    completions.results.pop_front();
    guard.unlock();
    const auto done = std::find_if(running.begin(), running.end(),
                                   [&](const Running& r) { return r.slot == slot; });
    // The worker may still be unwinding after its notify, so it is joined before its entry is
    // erased.
    done->thread.join();
    running.erase(done);
    // The held notes are taken out before the result is moved into the report, then written after
    // the verdict, with a terse row ended first so they begin a line of their own.
    const std::string held_notes = std::move(result.held_notes);
    report.case_finished(std::move(result));
    if (!held_notes.empty()) {
      report.end_row();
      write_held_notes(held_notes, context);
    }
  }
  return worker_error;
}

}  // namespace runner

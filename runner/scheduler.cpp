#include "runner/scheduler.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include "runner/stop.h"

namespace runner {
namespace {

using Clock = std::chrono::steady_clock;

struct Completion {
  std::size_t slot = 0;  // the case's place in the selection
  CaseResult result;
};

// Where worker threads hand finished cases to the thread that reports them.
class CompletionQueue {
 public:
  void push(Completion completion) {
    {
      std::lock_guard guard(lock_);
      completions_.push_back(std::move(completion));
    }
    arrived_.notify_one();
  }

  // The oldest completion; waits for one until `deadline`, or without limit
  // when there is none. Nothing when the deadline passed first.
  std::optional<Completion> pop(std::optional<Clock::time_point> deadline) {
    std::unique_lock guard(lock_);
    const auto ready = [this] { return !completions_.empty(); };
    if (deadline) {
      if (!arrived_.wait_until(guard, *deadline, ready))
        return std::nullopt;
    } else {
      arrived_.wait(guard, ready);
    }
    Completion completion = std::move(completions_.front());
    completions_.pop_front();
    return completion;
  }

 private:
  std::mutex lock_;
  std::condition_variable arrived_;
  std::deque<Completion> completions_;
};

struct Running {
  std::size_t slot = 0;
  const CaseDescriptor* descriptor = nullptr;
  Clock::time_point slow_at;
  bool announced = false;
  std::jthread thread;
};

// The case's result; a runner fault while running it fails the case, it
// never ends the process.
CaseResult run_job(const CaseDescriptor& descriptor, ExecutionContext& context) {
  try {
    return execute_case(descriptor, context);
  } catch (const std::exception& e) {
    return {&descriptor, Verdict::failed, std::string("runner error: ") + e.what() + "\n"};
  } catch (...) {
    return {&descriptor, Verdict::failed, "runner error\n"};
  }
}

std::optional<Clock::time_point> next_announcement(const std::list<Running>& running) {
  std::optional<Clock::time_point> earliest;
  for (const Running& r : running) {
    if (!r.announced && (!earliest || r.slow_at < *earliest))
      earliest = r.slow_at;
  }
  return earliest;
}

void finish(CaseResult result, Report& report, ResultLog& log) {
  log.record(result);
  report.case_finished(result);
}

}  // namespace

std::optional<std::string> run_cases(std::span<const SelectedCase> cases, std::size_t workers,
                                     std::chrono::milliseconds slow_after,
                                     ExecutionContext& context, Report& report, ResultLog& log,
                                     const StartWorker& start_worker) {
  // Declared before the threads, so that it outlives them.
  CompletionQueue completions;
  std::list<Running> running;
  std::optional<std::string> worker_error;
  std::size_t next = 0;
  const auto may_start = [&] {
    return next < cases.size() && !worker_error && !stop_requested();
  };

  while (may_start() || !running.empty()) {
    while (may_start() && running.size() < std::max<std::size_t>(workers, 1)) {
      const std::size_t slot = next++;
      const CaseDescriptor& descriptor = *cases[slot].descriptor;
      report.case_started(descriptor);
      if (!cases[slot].run) {
        finish({&descriptor, Verdict::ignored, {}}, report, log);
        continue;
      }
      Running& started = running.emplace_back();
      started.slot = slot;
      started.descriptor = &descriptor;
      started.slow_at = Clock::now() + slow_after;
      try {
        started.thread = start_worker([&completions, &context, &descriptor, slot] {
          completions.push({slot, run_job(descriptor, context)});
        });
      } catch (const std::exception& e) {
        // The case fails with the reason; the run starts nothing more.
        running.pop_back();
        worker_error = std::string("cannot start a worker thread: ") + e.what();
        finish({&descriptor, Verdict::failed, *worker_error + "\n"}, report, log);
      }
    }
    if (running.empty())
      continue;

    if (auto completion = completions.pop(next_announcement(running))) {
      const auto done = std::find_if(running.begin(), running.end(),
                                     [&](const Running& r) { return r.slot == completion->slot; });
      done->thread.join();
      running.erase(done);
      finish(std::move(completion->result), report, log);
      continue;
    }
    const auto now = Clock::now();
    for (Running& r : running) {
      if (!r.announced && r.slow_at <= now) {
        r.announced = true;
        report.case_running_long(*r.descriptor,
                                 std::chrono::duration_cast<std::chrono::seconds>(slow_after));
      }
    }
  }
  return worker_error;
}

}  // namespace runner

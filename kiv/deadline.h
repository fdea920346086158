// A bound on how long a hook keeps its host waiting, whatever the files,
// locks and pipes it meets do: once the time is up the process notes it and
// ends with exit status 0 wherever it is, even in the middle of a write to a
// host that does not read. Everything a hook does survives being cut short (a
// drain that has not committed leaves its messages pending), except a step
// held with hold(), which the deadline lets finish: such a step must itself
// wait no longer than the time left.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace kiv {

class Deadline {
 public:
  // Starts counting `limit`; `note` (a whole line) goes to standard error when
  // the time is up.
  Deadline(std::chrono::milliseconds limit, std::string note);
  // Stops counting.
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // The time left, zero once it is up.
  std::chrono::milliseconds remaining() const;
  // When the time is up.
  std::chrono::steady_clock::time_point end() const { return end_; }

  // While the returned lock is held, the deadline waits for it to be released
  // before ending the process.
  std::unique_lock<std::mutex> hold();

  // Stops counting, once the hook's work is done. Called inside a held step,
  // it keeps a deadline that passed during the step from adding its note
  // afterwards, which would contradict what was done.
  void stop();

 private:
  void watch();

  const std::chrono::steady_clock::time_point end_;
  const std::string note_;
  std::mutex held_;
  std::mutex state_;
  std::condition_variable stopping_;
  bool stopped_ = false;
  std::thread watcher_;
};

}  // namespace kiv

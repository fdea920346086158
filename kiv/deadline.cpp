#include "kiv/deadline.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace kiv {

Deadline::Deadline(std::chrono::milliseconds limit, std::string note)
    : end_(std::chrono::steady_clock::now() + limit), note_(std::move(note)) {
  watcher_ = std::thread([this] { watch(); });
}

Deadline::~Deadline() {
  stop();
  watcher_.join();
}

void Deadline::stop() {
  {
    std::lock_guard lock(state_);
    stopped_ = true;
  }
  stopping_.notify_all();
}

std::chrono::milliseconds Deadline::remaining() const {
  auto left = end_ - std::chrono::steady_clock::now();
  if (left <= decltype(left)::zero())
    return std::chrono::milliseconds::zero();
  return std::chrono::duration_cast<std::chrono::milliseconds>(left);
}

std::unique_lock<std::mutex> Deadline::hold() {
  return std::unique_lock(held_);
}

// A mutex and a condition variable rather than std::stop_token or an atomic
// wait: MinGW's libstdc++ can lose the wake-up of those.
void Deadline::watch() {
  {
    std::unique_lock lock(state_);
    if (stopping_.wait_until(lock, end_, [this] { return stopped_; }))
      return;
  }
  std::lock_guard held(held_);
  {
    std::lock_guard lock(state_);
    if (stopped_)
      return;  // the hook finished during the held step
  }
  std::fputs(note_.c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace kiv

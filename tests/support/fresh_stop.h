// A run's stop belongs to the process and is asked for once in its life; a
// test that stops a run puts it back to not requested for the next one.
#pragma once

#include "runner/stop.h"

namespace test_support {

// Not requested while it lives, nor after.
struct FreshStop {
  FreshStop() { runner::stop_cause.store(nullptr); }
  ~FreshStop() { runner::stop_cause.store(nullptr); }
  FreshStop(const FreshStop&) = delete;
  FreshStop& operator=(const FreshStop&) = delete;
};

}  // namespace test_support

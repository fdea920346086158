#include "runner/failure.h"

#include "runner/platform.h"

namespace runner {

Failure::Failure(std::string message, std::source_location where) noexcept
    : message_(std::move(message)), where_(where) {
  // The trace starts at the check that raised the failure, not here.
  if (record_backtraces.load(std::memory_order_relaxed))
    stack_trace_.size = platform::capture_stack(stack_trace_.frames, 1);
}

}  // namespace runner

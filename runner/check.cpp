/*
 * Builds failure messages. equality_report formats a left/right report, and a step failure joins
 * its step message to the description before ending the case through fail.
 */
#include "runner/check.h"

namespace runner {

std::string equality_report(std::string_view left, std::string_view right,
                            std::string_view message) {
  // For example, message "sizes" with left "1" and right "2" gives "...failed: sizes\n  left: 1\n
  // right: 2".
  const std::string own = message.empty() ? "" : ": " + std::string(message);
  return "assertion `left == right` failed" + own + "\n  left: " + std::string(left) +
         "\n right: " + std::string(right);
}

void fail_unexpected(std::string_view description, std::source_location where) {
  fail_step(unexpected_error_notice, description, where);
}

void fail_step(std::string_view step_message, std::string_view description,
               std::source_location where) {
  fail(std::string(step_message) + ": " + std::string(description), where);
}

}  // namespace runner

// The four forms of a failure message, as checks that end a case body:
//   1. check(cond, message)             -> the message itself
//   2. check_assert(cond, wording)      -> "assertion failed: " + wording
//   3. check_eq(left, right[, message]) ->
//        "assertion `left == right` failed[: message]\n  left: L\n right: R"
//   4. a step that meets an error, with a message of its own or without:
//      fail_step(step_message, description) -> step_message + ": " + description
//      fail_unexpected(description)         -> "unexpected error: " + description
// Each takes the caller's source position, so the failure points at the check.
#pragma once

#include <concepts>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "runner/failure.h"

namespace runner {

// A message built for the check, which may hold a flood of a tool's output,
// is moved into the failure, not copied.
template <typename Message>
requires std::constructible_from<std::string, Message&&>
inline void check(bool condition, Message&& message,
                  std::source_location where = std::source_location::current()) {
  if (!condition)
    fail(std::string(std::forward<Message>(message)), where);
}

inline void check_assert(bool condition, std::string_view wording,
                         std::source_location where = std::source_location::current()) {
  if (!condition)
    fail("assertion failed: " + std::string(wording), where);
}

namespace detail {
template <typename T>
concept plain_integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>;

// Integers as numbers; everything else a check compares is text.
template <typename T>
std::string describe(const T& value) {
  if constexpr (plain_integer<T>)
    return std::to_string(value);
  else
    return std::string(std::string_view(value));
}

// Integers compare by value whatever their types (std::cmp_equal: -1 is no
// std::size_t maximum), so callers need no casts; other values by ==.
template <typename L, typename R>
bool equal(const L& left, const R& right) {
  if constexpr (plain_integer<L> && plain_integer<R>)
    return std::cmp_equal(left, right);
  else
    return left == right;
}
}  // namespace detail

// Equality check; a message of its own, where there is one, follows "failed: ".
template <typename L, typename R>
void check_eq(const L& left, const R& right, std::string_view message = {},
              std::source_location where = std::source_location::current()) {
  if (!detail::equal(left, right)) {
    const std::string own = message.empty() ? "" : ": " + std::string(message);
    fail("assertion `left == right` failed" + own + "\n  left: " + detail::describe(left) +
             "\n right: " + detail::describe(right),
         where);
  }
}

[[noreturn]] inline void fail_step(std::string_view step_message, std::string_view description,
                                   std::source_location where = std::source_location::current()) {
  fail(std::string(step_message) + ": " + std::string(description), where);
}

[[noreturn]] inline void fail_unexpected(
    std::string_view description, std::source_location where = std::source_location::current()) {
  fail_step("unexpected error", description, where);
}

}  // namespace runner

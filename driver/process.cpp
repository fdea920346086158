/*
 * Implements the platform-independent parts of Command and Child. Environment overrides are kept
 * one per name. Failures become a system_error that names the action and the program. Moving,
 * destroying or ending a Child kills and then reaps through child_platform.
 */
#include "driver/process.h"

#include <algorithm>

#include "driver/child_platform.h"
#include "driver/path_text.h"

namespace driver {

Command& Command::env(std::string name, std::string value) {
  auto same_name = [&](const auto& entry) { return entry.first == name; };
  // Linear search by name: a repeated name overwrites the value in its existing slot, so each name
  // appears once and keeps its first position.
  if (auto it = std::find_if(env_.begin(), env_.end(), same_name); it != env_.end()) {
    it->second = std::move(value);
  } else {
    env_.emplace_back(std::move(name), std::move(value));
  }
  return *this;
}

std::system_error process_error(int code, std::string_view action,
                                const std::filesystem::path& program) {
  std::string message = "cannot ";
  message += action;
  message += ' ';
  message += path_text(program);
  return std::system_error(code, std::system_category(), message);
}

Child::Child(Child&&) noexcept = default;

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The child this object held is ended before the other's state is taken, so it is killed and
    // reaped rather than dropped still running.
    end();
    state_ = std::move(other.state_);
  }
  return *this;
}

Child::~Child() {
  end();
}

void Child::kill() noexcept {
  if (state_)
    child_platform::kill(*state_);
}

void Child::end() noexcept {
  if (!state_)
    return;
  // Killing comes first so that the reap that follows does not wait on a child that would never
  // exit by itself.
  child_platform::kill(*state_);
  child_platform::reap_quietly(*state_);
}

}  // namespace driver

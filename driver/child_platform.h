// The half of Child that differs by platform, and the error both halves throw.
// process-posix.cpp and process-win32.cpp define the half over their
// Child::State; process.cpp builds Child's moves, destructor, kill and end on it.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

#include "driver/process.h"

namespace driver {

// A system_error whose what() reads "cannot <action> <program>: <description>".
std::system_error process_error(int code, std::string_view action,
                                const std::filesystem::path& program);

namespace child_platform {

// Ends a child that has not been reaped yet, with everything in its group;
// does nothing otherwise. Safe against a reap on another thread.
void kill(Child::State& state) noexcept;

// Waits for a child that has not been reaped yet, ignoring errors, and
// marks it reaped.
void reap_quietly(Child::State& state) noexcept;

}  // namespace child_platform
}  // namespace driver

// Why a program that exists could not be started, in plain words: a `#!` line
// that names a missing interpreter or ends in a carriage return, a file that is
// no program for this machine, one that is not executable, a directory. The
// file is looked at only after its start failed, so a normal start pays
// nothing. One interface, implemented by start_failure-posix.cpp and
// start_failure-win32.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace driver {

// The description of `error`, a failed start of `program` as spawn() throws
// it, followed by "; " and the cause where the file shows one. A missing file
// gets the description alone.
std::string describe_start_failure(const std::system_error& error,
                                   const std::filesystem::path& program);

// Why a program that started ended with status 126 or 127 where its standard
// error shows the cause, in the same plain words: a script whose `#!` line runs
// its interpreter through env (`#!/usr/bin/env bash`), and the name that env
// was given ends in a carriage return, or names no program on PATH (127), or
// one that is not executable (126). Empty for any other ending.
std::string describe_exit_cause(const std::filesystem::path& program,
                                std::optional<std::int32_t> exit_code,
                                std::string_view stderr_bytes);

}  // namespace driver

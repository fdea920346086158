// Why a program that exists could not be started, in plain words: a `#!` line
// that names a missing interpreter or ends in a carriage return, a file that is
// no program for this machine, one that is not executable, a directory. The
// file is looked at only after its start failed, so a normal start pays
// nothing. One interface, implemented by start_failure-posix.cpp and
// start_failure-win32.cpp.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace driver {

// The description of `error`, a failed start of `program` as spawn() throws
// it, followed by "; " and the cause where the file shows one. A missing file
// gets the description alone.
std::string describe_start_failure(const std::system_error& error,
                                   const std::filesystem::path& program);

}  // namespace driver

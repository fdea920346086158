// Lines for the person at the console that must not wait for a case's
// captured output: what the fixture did to the temporary directory, a home it
// could not remove.
#pragma once

#include <string_view>

namespace runner {

// Writes `line` and a line break on the run's error stream and flushes it, one
// writer at a time, even from a case whose output is captured.
void note_on_console(std::string_view line);

}  // namespace runner

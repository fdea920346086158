// The few operating-system services the runner needs, behind one seam:
// platform-posix.cpp on Linux, platform-win32.cpp on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace runner::platform {

// As the system shows it: gettid, GetCurrentThreadId.
std::uint64_t current_thread_id() noexcept;

// Names the calling thread for debuggers and process listings. The system may
// shorten the name (Linux keeps 15 bytes); failures are ignored.
void name_current_thread(std::string_view name) noexcept;

bool stdout_is_terminal() noexcept;

// The processors this process may run on; 0 when the system does not say.
unsigned available_processors() noexcept;

std::optional<std::string> environment_variable(const std::string& name);

// Fills `frames` with the return addresses of the calling thread's stack,
// innermost first, leaving out this function and `skip` frames of its callers;
// returns how many were stored.
std::size_t capture_stack(std::span<void*> frames, std::size_t skip) noexcept;

// One readable line per frame: module, symbol where known, address. None when
// the system cannot describe them.
std::vector<std::string> describe_stack(std::span<void* const> frames);

// Sets the process up for a run, before anything else is opened and before
// any thread starts: standard input, output and error are open (on /dev/null
// where one was closed, so that no descriptor the run opens later takes its
// place); output is binary (Windows' text mode writes a line break as CR LF);
// the soft limit on open files is raised to the hard one, so that many workers
// do not run short; a write to a pipe whose reader is gone fails with EPIPE
// instead of raising SIGPIPE (the tools start with its default action again);
// and on Linux the process becomes a child subreaper, so that what a tool
// leaves behind and orphans comes back to it instead of escaping the run.
// Failures are ignored: the run goes on without what could not be set.
void prepare_process() noexcept;

// Kills every child process, with the process group each one leads, and reaps
// them, again until none is left: on Linux what the tools left behind and
// orphaned, which came back to this process. Call it once no tool runs, or on
// the way to ending the process: it reaps what a Child would wait for.
// Windows has nothing to do: each tool's job ended all it held with the tool.
void end_child_processes() noexcept;

}  // namespace runner::platform

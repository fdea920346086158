// The tool's exit statuses. The hooks always exit with exit_ok: a host must
// not fail over its hooks.
#pragma once

namespace kiv {

inline constexpr int exit_ok = 0;
inline constexpr int exit_failed = 1;  // the work could not be done
inline constexpr int exit_usage = 2;   // a command line or id the tool does not take

}  // namespace kiv

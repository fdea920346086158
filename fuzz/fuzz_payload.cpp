// The hook payload as the host hands it on standard input: parsed, then the
// session and the event name read from it, as the hooks do.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "fuzz/check.h"
#include "kiv/payload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  nlohmann::json payload;
  try {
    payload = kiv::parse_payload(input);
  } catch (const std::runtime_error&) {
    return 0;  // refused with a message of its own
  }
  fuzz::require(payload.is_object(), "an accepted payload is an object");
  fuzz::require(input.find('\0') == std::string_view::npos, "an accepted payload holds no NUL");
  std::ostringstream diagnostics;
  if (auto session_id = kiv::session_id_of(payload, diagnostics))
    fuzz::require(!session_id->empty(), "a session id is never empty");
  kiv::text_member(payload, "hook_event_name");
  return 0;
}

// The reader of an agent's info.json: a session id, or a refusal.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "kiv/kivery.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    kiv::session_id_in_record(text);
  } catch (const std::runtime_error&) {
    // not a record: the agent is skipped
  }
  return 0;
}

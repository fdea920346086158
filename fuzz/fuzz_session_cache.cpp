// The .session-cache reader and the text its rewrite stores: whatever a cache
// holds, what it stores reads back to the same entries.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "kiv/session_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kiv::SessionCache::Entries entries;
  try {
    entries = kiv::SessionCache::parse(text);
  } catch (const std::runtime_error&) {
    return 0;  // a malformed cache counts as empty
  }
  const std::string stored = kiv::SessionCache::format(entries);
  fuzz::require(stored.find('\n') == std::string::npos, "the stored cache is one line");
  fuzz::require(kiv::SessionCache::parse(stored) == entries, "the stored cache reads back whole");
  return 0;
}

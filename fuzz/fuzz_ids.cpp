// The agent-id check and the quoting of outside texts in diagnostics.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "kiv/kivery.h"
#include "kiv/quote.h"

using namespace std::string_view_literals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // Only accepted texts are held to the id rules; every text, accepted or not, is quoted below.
  if (kiv::is_safe_agent_id(text)) {
    fuzz::require(!text.empty() && text.size() <= 128, "a safe id is 1 to 128 bytes");
    fuzz::require(text.front() != '.', "a safe id does not start with a dot");
    // The sv literal keeps its embedded NUL, so the set is four bytes: slash, backslash, colon and
    // NUL.
    fuzz::require(text.find_first_of("/\\:\0"sv) == std::string_view::npos,
                  "a safe id names no other directory");
  }

  const std::string quoted = kiv::quote(text);
  fuzz::require(quoted.size() >= 2 && quoted.front() == '"', "a quoted text opens with a quote");
  // No byte below 0x20 and no DEL may survive quoting, a line feed included, so a quoted text
  // stays on one diagnostic line.
  fuzz::require(std::none_of(quoted.begin(), quoted.end(),
                             [](char c) {
                               auto byte = static_cast<unsigned char>(c);
                               return byte < 0x20 || byte == 0x7F;
                             }),
                "a quoted text holds no control character");
  // Whatever the input's length, the quoted text stays within 1088 bytes, so quote must cut long
  // inputs.
  fuzz::require(quoted.size() <= 4 * 256 + 64, "a quoted text is cut");
  return 0;
}

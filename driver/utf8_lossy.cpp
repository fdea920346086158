/*
 * Turns raw bytes into valid UTF-8 text, each invalid sequence becoming U+FFFD, with the rvalue
 * overload returning already valid input unchanged.
 */
#include "driver/utf8_lossy.h"

#include <iterator>
#include <utility>

#include <utf8.h>

namespace driver {

std::string decode_utf8_lossy(std::string_view bytes) {
  constexpr char32_t replacement_character = 0xFFFD;
  std::string text;
  text.reserve(bytes.size());
  utf8::replace_invalid(bytes.begin(), bytes.end(), std::back_inserter(text),
                        replacement_character);
  return text;
}

std::string decode_utf8_lossy(std::string&& bytes) {
  if (utf8::is_valid(bytes.begin(), bytes.end()))
    return std::move(bytes);
  // Only invalid input gets here; the view into `bytes` stays valid because `bytes` lives until
  // this call returns.
  return decode_utf8_lossy(std::string_view(bytes));
}

}  // namespace driver

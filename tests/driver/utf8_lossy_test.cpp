#include "driver/utf8_lossy.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace driver {
namespace {

TEST(DecodeUtf8Lossy, KeepsValidTextAndReplacesEachInvalidSequence) {
  const struct {
    std::string_view bytes;
    std::string_view text;
  } cases[] = {
      {"", ""},
      {"plain \xc3\xbc \xe2\x82\xac \xf0\x9f\x90\xa6\n",
       "plain \xc3\xbc \xe2\x82\xac \xf0\x9f\x90\xa6\n"},
      {"a\x80z", "a\uFFFDz"},              // stray continuation byte
      {"a\xc0\xafz", "a\uFFFDz"},          // overlong encoding
      {"a\xed\xa0\x80z", "a\uFFFDz"},      // surrogate
      {"end \xf0\x9f\x90", "end \uFFFD"},  // cut off at the end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.bytes), c.text) << c.bytes;
    EXPECT_EQ(decode_utf8_lossy(std::string(c.bytes)), c.text) << c.bytes;
  }
}

// Valid bytes handed over are kept in their own buffer, not copied.
TEST(DecodeUtf8Lossy, TakesOverValidBytesWithoutACopy) {
  std::string bytes(1 << 20, 'x');
  const char* const buffer = bytes.data();
  EXPECT_EQ(decode_utf8_lossy(std::move(bytes)).data(), buffer);
}

}  // namespace
}  // namespace driver

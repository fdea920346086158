// Text tests the cases make on what the tool printed, and how a failure
// message shows a text it saw.
#pragma once

#include <cstddef>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace scenarios {

// True when the UTF-8 text holds nothing but Unicode white space (the
// White_Space property, not only ASCII), including when it is empty. Bytes that
// are not valid UTF-8 are not white space.
bool is_blank(std::string_view utf8) noexcept;

// Exact, case-sensitive substring test.
inline bool contains(std::string_view text, std::string_view part) noexcept {
  return text.find(part) != std::string_view::npos;
}

// A text the case saw, for a failure message: its byte count and its bytes
// between double quotes, escaped as the record of tool runs escapes them
// (`1 byte: "\n"`, `0 bytes: ""`). Beyond 1 KiB only the first KiB is shown,
// and the rest counted.
std::string seen_text(std::string_view bytes);

// A check whose message quotes a text the case saw: it fails with `message`
// followed directly by `seen`, whole and untrimmed. When the run shows the
// record of tool runs, a line "escaped, " + seen_text(seen) follows, so that
// an empty text and a line feed read differently.
void check(bool condition, std::string_view message, std::string_view seen,
           std::source_location where = std::source_location::current());

// Every string value of a JSON text, at any depth, in document order (member
// names are not values). Nothing when the text is not one JSON value, or is
// nested deeper than 256 levels.
std::optional<std::vector<std::string>> json_texts(std::string_view json);

// How many times `body` shows in `text` as a message body may be shown: byte
// for byte, except that each of & < > " ' may stand as itself or as its XML
// entity (&amp; &lt; &gt; &quot; &apos;), any character as an XML character
// reference to it (&#39; &#x27;), and a final line feed of `body` may be
// missing. Occurrences do not overlap.
std::size_t count_shown(std::string_view text, std::string_view body);

}  // namespace scenarios

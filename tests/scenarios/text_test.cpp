#include "scenarios/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/failure.h"
#include "tests/support/failure_of.h"

namespace {

using scenarios::count_shown;
using scenarios::is_blank;
using scenarios::json_texts;
using scenarios::seen_text;

TEST(IsBlank, EmptyAndAsciiWhiteSpaceAreBlank) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\n\v\f\r"));
  EXPECT_TRUE(is_blank("\r\n\r\n"));
}

TEST(IsBlank, EveryUnicodeWhiteSpaceIsBlank) {
  const char* white_space[] = {
      "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
      "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
      "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
  };
  for (const char* c : white_space) {
    EXPECT_TRUE(is_blank(c)) << "U+" << std::hex << static_cast<int>(c[0]);
    EXPECT_TRUE(is_blank(std::string(" ") + c + "\n"));
  }
}

TEST(IsBlank, LookAlikesThatAreNotWhiteSpaceAreNotBlank) {
  // Zero width space, Mongolian vowel separator, byte order mark, U+001C..U+001F.
  for (const char* c : {"\u200B", "\u180E", "\uFEFF", "\x1C", "\x1F", "\u00AD"}) {
    EXPECT_FALSE(is_blank(c)) << c;
  }
}

TEST(IsBlank, AnyOtherCharacterIsNotBlank) {
  EXPECT_FALSE(is_blank("{}"));
  EXPECT_FALSE(is_blank("  x  "));
  EXPECT_FALSE(is_blank("\n\n.\n"));
  EXPECT_FALSE(is_blank("\u3000\u00E9\u3000"));
  EXPECT_FALSE(is_blank(std::string("\0", 1)));
}

TEST(IsBlank, InvalidUtf8IsNotBlank) {
  EXPECT_FALSE(is_blank("\xff"));
  EXPECT_FALSE(is_blank(" \xc2"));     // a truncated no-break space
  EXPECT_FALSE(is_blank("\xc0\xa0"));  // an overlong space
  EXPECT_FALSE(is_blank("\xe3\x80"));  // a truncated ideographic space
}

// How a body may come back: as sent, with XML's entities for any of its five
// special characters, or with character references for any character, as
// XML escapers of other languages write them; its final line feed may go.
TEST(CountShown, TakesTheBodyAsSentOrWithXmlEntities) {
  const std::string body = R"(a "q" & 'b' <c> \d)";
  EXPECT_EQ(count_shown("x " + body + " y", body), 1u);
  EXPECT_EQ(count_shown("a &quot;q&quot; &amp; &apos;b&apos; &lt;c&gt; \\d", body), 1u);
  EXPECT_EQ(count_shown(R"(a "q" &amp; 'b' &lt;c> \d)", body), 1u);  // some escaped
  EXPECT_EQ(count_shown(body + body, body), 2u);
  EXPECT_EQ(count_shown("&amp;amp;", "&amp;"), 1u);  // the entity of a body's "&"
  EXPECT_EQ(count_shown("line\n", "line\n"), 1u);
  EXPECT_EQ(count_shown("line", "line\n"), 1u);
}

// What the XML escapers of common libraries write (Go's encoding/xml, Python's
// html.escape): character references, for the special five and others.
TEST(CountShown, TakesCharacterReferences) {
  EXPECT_EQ(count_shown("&#34;q&#34; &#39;b&#39;", R"("q" 'b')"), 1u);
  EXPECT_EQ(count_shown("&#x22;q&#x22; &#x27;b&#x27; a&#38;b", R"("q" 'b' a&b)"), 1u);
  EXPECT_EQ(count_shown("tab&#x9;two&#xA;lines", "tab\ttwo\nlines"), 1u);
  EXPECT_EQ(count_shown("Gr&#252;&#xDF;e &#x1F389;", "Grüße 🎉"), 1u);
  EXPECT_EQ(count_shown("&#38;amp;", "&amp;"), 1u);
}

TEST(CountShown, RefusesWhatChangedTheBody) {
  EXPECT_EQ(count_shown(R"(C:tmpnew)", R"(C:\tmp\new)"), 0u);
  EXPECT_EQ(count_shown("trimmed", "  trimmed  "), 0u);
  EXPECT_EQ(count_shown("a\\u0026b", "a&b"), 0u);      // JSON's escape, not decoded
  EXPECT_EQ(count_shown("a&#39;b", "a&b"), 0u);        // a reference to another character
  EXPECT_EQ(count_shown("a&#38b", "a&b"), 0u);         // a reference without its ";"
  EXPECT_EQ(count_shown("a&#X26;b", "a&b"), 0u);       // XML writes its x in lower case
  EXPECT_EQ(count_shown("a&#xD;&#xA;b", "a\nb"), 0u);  // a carriage return added
  EXPECT_EQ(count_shown("two\nlines", "two\r\nlines"), 0u);
  EXPECT_EQ(count_shown("anything", ""), 0u);
  EXPECT_EQ(count_shown("a\n\n", "a\n\n"), 1u);  // only one final line feed may go
  EXPECT_EQ(count_shown("a", "a\n\n"), 0u);
}

TEST(JsonTexts, AreTheStringValuesAtAnyDepth) {
  EXPECT_EQ(json_texts(R"({"a":{"b":["x",1,{"c":"y"}]},"d":"z"})"),
            (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(json_texts("{\n  \"k\" : \"line\\nfeed \\u00e9\"\n}\n"),
            std::vector<std::string>{"line\nfeed \u00e9"});
  EXPECT_EQ(json_texts("[]"), std::vector<std::string>{});
  EXPECT_FALSE(json_texts("0\n{}"));
  EXPECT_FALSE(json_texts(""));
  EXPECT_FALSE(json_texts(std::string(300, '[') + std::string(300, ']')));
  EXPECT_TRUE(json_texts(std::string(200, '[') + std::string(200, ']')));
  EXPECT_TRUE(json_texts(R"(["[[[[", "\"{"])"));  // brackets in strings do not nest
}

TEST(SeenText, CountsTheBytesAndEscapesThemAsTheRecordDoes) {
  EXPECT_EQ(seen_text(""), R"(0 bytes: "")");
  EXPECT_EQ(seen_text("\n"), R"(1 byte: "\n")");
  EXPECT_EQ(seen_text("a\tb\\c \xff\u00A0 "), R"(10 bytes: "a\tb\\c \xff\u{00A0}\x20")");
  const std::string long_text = std::string(1023, 'x') + "\u00e9" + std::string(100, 'y');
  EXPECT_EQ(seen_text(long_text),
            "1125 bytes: \"" + std::string(1023, 'x') + "\" and 102 bytes more");
}

// A form-1 message quotes the text whole; with the record on, the text
// follows escaped, so that an empty text and a line feed differ.
TEST(CheckSeen, AddsTheEscapedTextOnlyWhenTheRecordIsShown) {
  EXPECT_EQ(test_support::failure_of([] { scenarios::check(false, "got: ", "\n"); }), "got: \n");
  EXPECT_NO_THROW(scenarios::check(true, "got: ", "\n"));
  runner::diagnosis.tool_runs = true;
  const std::string shown =
      test_support::failure_of([] { scenarios::check(false, "got: ", "\n"); });
  const std::string empty = test_support::failure_of([] { scenarios::check(false, "got: ", ""); });
  runner::diagnosis = {};
  EXPECT_EQ(shown, "got: \n\nescaped, 1 byte: \"\\n\"");
  EXPECT_EQ(empty, "got: \nescaped, 0 bytes: \"\"");
}

}  // namespace

#include "platform/text/utf8.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quillory::text {
namespace {

using ::testing::ElementsAreArray;

std::vector<char32_t> forwards(std::string_view text) {
  std::vector<char32_t> out;
  for_each_code_point(text, [&out](char32_t c) { out.push_back(c); });
  return out;
}

std::vector<char32_t> backwards(std::string_view text) {
  std::vector<char32_t> out;
  for (size_t end = text.size(); end > 0;) out.insert(out.begin(), previous_code_point(text, end));
  return out;
}

TEST(Utf8DecodeTest, EachMaximalIllFormedSubpartIsOneReplacementEitherWay) {
  constexpr char32_t R = kReplacementCharacter;
  const struct Case {
    std::string text;
    std::vector<char32_t> chars;
  } cases[] = {
      {"", {}},
      {"a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80", {'a', 0xE9, 0x65E5, 0x1F600}},
      {"\x80", {R}},                              // a lone continuation byte
      {"\x80\x80\x80\x80\x80", {R, R, R, R, R}},     // each stray one counts
      {"a\xE6\x97", {'a', R}},                    // a truncated sequence is one
      {"\xE6\x97z", {R, 'z'}},
      {"\xF0\x9F\x98\x80\x80", {0x1F600, R}},       // a complete character, then a stray byte
      {"\xC0\xAF", {R, R}},                       // overlong lead bytes never begin a sequence
      {"\xE0\x80\xAF", {R, R, R}},                // an overlong second byte is not continued
      {"\xED\xA0\x80", {R, R, R}},                // surrogates are not characters
      {"\xF4\x90\x80\x80", {R, R, R, R}},           // past U+10FFFF
      {"\xF5\xFF", {R, R}},
      {"\xE2\xC2\xA0", {R, 0xA0}},                // a broken lead before a whole character
      {std::string("a\0b", 3), {'a', 0, 'b'}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(forwards(c.text), ElementsAreArray(c.chars)) << testing::PrintToString(c.text);
    EXPECT_THAT(backwards(c.text), ElementsAreArray(c.chars)) << testing::PrintToString(c.text);
    EXPECT_EQ(count_code_points(c.text), c.chars.size()) << testing::PrintToString(c.text);
    std::string repaired;
    EXPECT_EQ(append_utf8_repaired(c.text, repaired),
              std::find(c.chars.begin(), c.chars.end(), R) == c.chars.end());
    std::string encoded;
    for (char32_t ch : c.chars) append_utf8(encoded, ch);
    EXPECT_EQ(repaired, encoded) << testing::PrintToString(c.text);
  }
}

TEST(Utf8DecodeTest, SkipStopsAtTheEnd) {
  const std::string text = "a\xC3\xA9\x80z";
  EXPECT_EQ(skip_code_points(text, 0, 0), 0u);
  EXPECT_EQ(skip_code_points(text, 0, 2), 3u);
  EXPECT_EQ(skip_code_points(text, 1, 2), 4u);
  EXPECT_EQ(skip_code_points(text, 0, 9), text.size());
}

TEST(Utf8EncodeTest, NonCharactersBecomeReplacements) {
  std::string out;
  append_utf8(out, 0x24);
  append_utf8(out, 0x20AC);
  append_utf8(out, 0x10FFFF);
  append_utf8(out, 0xD800);
  append_utf8(out, 0x110000);
  EXPECT_EQ(out, "$\xE2\x82\xAC\xF4\x8F\xBF\xBF\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8ErrorTextTest, DescribesTheFirstBadSequence) {
  EXPECT_FALSE(utf8_error_text("plain \xE4\xB8\xAD").has_value());
  EXPECT_EQ(*utf8_error_text("ab\xFF"), "invalid utf-8 sequence of 1 bytes from index 2");
  EXPECT_EQ(*utf8_error_text("\xE4\xB8x"), "invalid utf-8 sequence of 2 bytes from index 0");
  EXPECT_EQ(*utf8_error_text("a\xF0\x9F\x98"), "incomplete utf-8 byte sequence from index 1");
  EXPECT_EQ(*utf8_error_text("\xED\xA0\x80"), "invalid utf-8 sequence of 1 bytes from index 0");
}

TEST(Utf8RepairTest, ReplacesMalformedSequences) {
  std::string out = "x";
  EXPECT_TRUE(append_utf8_repaired("ok \xE4\xB8\xAD", out));
  EXPECT_EQ(out, "xok \xE4\xB8\xAD");
  out.clear();
  EXPECT_FALSE(append_utf8_repaired("a\xC3", out));
  EXPECT_EQ(out, "a\xEF\xBF\xBD");
}

TEST(Utf8ExcerptTest, KeepsBothEndsOfALongTextCutBetweenCharacters) {
  const std::string han = "\xE6\xB1\x89";  // one character of three bytes
  auto times = [](const std::string& piece, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  struct Case {
    std::string text;
    size_t max_chars;
    std::string excerpt;
  } cases[] = {
      {"", 10, ""},
      {"short", 5, "short"},
      {"abcdefg", 6, "abc…efg"},
      {"abcdefgh", 5, "abc…gh"},
      {times(han, 4000), 200, times(han, 100) + "…" + times(han, 100)},
      {"a" + times(han, 3) + "b", 4, "a" + han + "…" + han + "b"},
      // A malformed sequence counts as one character and is quoted as U+FFFD.
      {"ab\xFF" + times("c", 10) + "\xE6\xB1", 6, "ab\xEF\xBF\xBD…cc\xEF\xBF\xBD"},
      {"\xFF", 4, "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_excerpt(c.text, c.max_chars), c.excerpt) << c.text.substr(0, 40);
  }
}

TEST(TrimUnicodeWhitespaceTest, TrimsEveryWhiteSpaceCharacterFromEitherEnd) {
  struct Case {
    std::string in;
    std::string leading;   // trim_leading_unicode_whitespace
    std::string trailing;  // trim_trailing_unicode_whitespace
    std::string both;      // trim_unicode_whitespace
  } cases[] = {
      {"", "", "", ""},
      {"[x] \n", "[x] \n", "[x]", "[x]"},
      {" \t\r\n\v\fa", "a", " \t\r\n\v\fa", "a"},
      {"\u3000\u00a0a\u2028\u205f\u0085", "a\u2028\u205f\u0085", "\u3000\u00a0a", "a"},
      {" a b ", "a b ", " a b", "a b"},
      {" \u3000 ", "", "", ""},
      {"中文", "中文", "中文", "中文"},
      {"\u200ba\u200b", "\u200ba\u200b", "\u200ba\u200b", "\u200ba\u200b"},  // not white space
      {"a\xff ", "a\xff ", "a\xff", "a\xff"},  // a stray byte ends the trimming
      {" \xff a", "\xff a", " \xff a", "\xff a"},
      {"a\x85", "a\x85", "a\x85", "a\x85"},  // a lone continuation byte is not U+0085
      {"\xc2", "\xc2", "\xc2", "\xc2"},
      {"a\xe3\x80", "a\xe3\x80", "a\xe3\x80", "a\xe3\x80"},
      {"\xe3\x80 a", "\xe3\x80 a", "\xe3\x80 a", "\xe3\x80 a"},
      {"\xe2\xc2\xa0", "\xe2\xc2\xa0", "\xe2", "\xe2"},  // a whole NBSP after a broken lead
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(trim_leading_unicode_whitespace(c.in), c.leading);
    EXPECT_EQ(trim_trailing_unicode_whitespace(c.in), c.trailing);
    EXPECT_EQ(trim_unicode_whitespace(c.in), c.both);
  }
}

}  // namespace
}  // namespace quillory::text

#include "app/utils/white_space.h"

#include <gtest/gtest.h>

#include <string>

namespace quillory {
namespace {

TEST(WhiteSpaceTest, TrimsUnicodeWhiteSpaceFromEitherEnd) {
  struct Case {
    std::string in;
    std::string leading;   // trim_leading_whitespace
    std::string trailing;  // trim_trailing_whitespace
    std::string both;      // trim_whitespace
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trim_leading_whitespace(c.in), c.leading);
    EXPECT_EQ(trim_trailing_whitespace(c.in), c.trailing);
    EXPECT_EQ(trim_whitespace(c.in), c.both);
  }
}

}  // namespace
}  // namespace quillory

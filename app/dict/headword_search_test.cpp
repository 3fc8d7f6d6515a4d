#include "app/dict/headword_search.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillory {
namespace {

using testing::ElementsAre;

TEST(VariantCharsTest, LooksUpOnlyTheTwoRanges) {
  VariantTable table = {
      {"㐀", {"x"}},      {"鿿", {"y"}},        {"ꀀ", {"z"}},          {"\U00020000", {"w"}},
      {"\U0003FFFF", {"v"}}, {"\U00040000", {"u"}}, {"a", {"b"}},       {"说", {"説說", "説", "说"}},
  };
  struct Case {
    char32_t c;
    std::vector<char32_t> chars;
  };
  const Case cases[] = {
      {U'㐀', {U'㐀', U'x'}},   {U'鿿', {U'鿿', U'y'}},   {U'ꀀ', {U'ꀀ'}},
      {0x20000, {0x20000, U'w'}}, {0x3FFFF, {0x3FFFF, U'v'}}, {0x40000, {0x40000}},
      {U'a', {U'a'}},           {U'说', {U'说', U'説', U'說'}}, {U'话', {U'话'}},
  };
  for (const Case& c : cases) EXPECT_EQ(variant_chars(c.c, table), c.chars) << static_cast<uint32_t>(c.c);
}

TEST(EscapeClassCharTest, EscapesTheFiveClassMetaCharacters) {
  EXPECT_EQ(escape_class_char(U'['), "\\[");
  EXPECT_EQ(escape_class_char(U'\\'), "\\\\");
  EXPECT_EQ(escape_class_char(U']'), "\\]");
  EXPECT_EQ(escape_class_char(U'^'), "\\^");
  EXPECT_EQ(escape_class_char(U'-'), "\\-");
  EXPECT_EQ(escape_class_char(U'.'), ".");
  EXPECT_EQ(escape_class_char(U'説'), "説");
}

TEST(BuildVariantMatcherTest, PlainWithoutAnyClass) {
  VariantTable table = {{"a", {"b"}}};
  for (const std::string keyword : {"ab", "说话", "", "a\xff"}) {
    HeadwordMatcher matcher = build_variant_matcher(keyword, table);
    EXPECT_THAT(matcher.prefixes, ElementsAre(keyword));
    EXPECT_FALSE(matcher.regex.has_value());
  }
}

TEST(BuildVariantMatcherTest, ClassesLiteralsAndFirstCharacterPrefixes) {
  VariantTable table = {{"话", {"話"}}, {"说", {"]-", "^"}}};
  HeadwordMatcher matcher = build_variant_matcher("a.说(话", table);
  EXPECT_THAT(matcher.prefixes, ElementsAre("a"));
  ASSERT_TRUE(matcher.regex.has_value());
  EXPECT_EQ(matcher.regex->pattern(), "^a\\.[说\\]\\-\\^]\\([话話]");
  EXPECT_TRUE(matcher.matches("A.^(話x"));
  EXPECT_TRUE(matcher.matches("a.-(话"));
  EXPECT_FALSE(matcher.matches("ab说(话"));

  HeadwordMatcher first = build_variant_matcher("说", table);
  EXPECT_THAT(first.prefixes, ElementsAre("说", "]", "-", "^"));
  EXPECT_TRUE(first.matches("-x"));
  EXPECT_FALSE(first.matches("x-"));
}

TEST(HeadwordMatcherTest, FirstFittingPrefixDecides) {
  HeadwordMatcher matcher = build_variant_matcher("说话", {{"说", {"説"}}});
  // "説" fits the second prefix; the pattern then wants 话 after it.
  EXPECT_TRUE(matcher.matches("説话"));
  EXPECT_FALSE(matcher.matches("説"));
  EXPECT_FALSE(matcher.matches("话"));
}

TEST(AsciiPrefixFitsTest, Table) {
  struct Case {
    std::string headword, prefix;
    bool fits;
  };
  const Case cases[] = {
      {"Apple", "aPP", true}, {"ap", "apple", false}, {"x", "", true},
      {"Äb", "äb", false},    {"Äb", "Äb", true},     {"[a", "{a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ascii_prefix_fits(c.headword, c.prefix), c.fits) << c.headword;
}

TEST(SearchResultLessTest, ExactThenCharactersThenBytes) {
  auto less = [](std::string a, std::string b) {
    return search_result_less("ab", SearchResult{a, {}}, SearchResult{b, {}});
  };
  EXPECT_TRUE(less("aB", "a"));    // exact before shorter
  EXPECT_FALSE(less("a", "aB"));
  EXPECT_TRUE(less("AB", "ab"));   // both exact: bytes
  EXPECT_TRUE(less("中", "abc"));  // one character before three
  EXPECT_TRUE(less("abc", "abé"));  // equal length in characters: bytes, unsigned
  EXPECT_FALSE(less("abé", "abc"));
  EXPECT_FALSE(less("abc", "abc"));
}

}  // namespace
}  // namespace quillory

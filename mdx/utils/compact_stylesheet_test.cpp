#include "mdx/utils/compact_stylesheet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace mdx {
namespace {

CompactStylesheet parse_ok(std::string_view text) {
  Result<CompactStylesheet> sheet = parse_compact_stylesheet(text);
  EXPECT_TRUE(sheet.has_value()) << (sheet.has_value() ? "" : sheet.error().describe());
  return sheet.has_value() ? std::move(sheet).value() : CompactStylesheet{};
}

// ---- parse_compact_stylesheet ----

TEST(ParseCompactStylesheet, DefinesOneSlotAndLeavesTheOthersEmpty) {
  const CompactStylesheet sheet = parse_ok("1\n<b>\n</b>\n");
  ASSERT_EQ(sheet.slots.size(), CompactStylesheet::kSlotCount);
  EXPECT_EQ(sheet.slots[1], (CompactStyle{"<b>", "</b>"}));
  for (size_t n = 0; n < sheet.slots.size(); ++n) {
    if (n == 1) continue;
    EXPECT_EQ(sheet.slots[n], CompactStyle{}) << n;
  }
}

TEST(ParseCompactStylesheet, CrLfKeepsTheCarriageReturnInPrefixAndSuffix) {
  const CompactStylesheet sheet = parse_ok("1\r\n<b>\r\n</b>\r\n");
  ASSERT_FALSE(sheet.empty());
  EXPECT_EQ(sheet.slots[1], (CompactStyle{"<b>\r", "</b>\r"}));
}

TEST(ParseCompactStylesheet, NoFinalLineFeedAndSpacesAroundTheNumber) {
  const CompactStylesheet sheet = parse_ok("  7\t\n x \n y ");
  ASSERT_FALSE(sheet.empty());
  EXPECT_EQ(sheet.slots[7], (CompactStyle{" x ", " y "}));
}

TEST(ParseCompactStylesheet, UnicodeWhiteSpaceIsTrimmedFromTheNumberLine) {
  // U+3000 IDEOGRAPHIC SPACE and U+00A0 NO-BREAK SPACE around the number.
  const CompactStylesheet sheet = parse_ok("\xE3\x80\x80" "9\xC2\xA0\na\nb");
  ASSERT_FALSE(sheet.empty());
  EXPECT_EQ(sheet.slots[9], (CompactStyle{"a", "b"}));
}

TEST(ParseCompactStylesheet, AcceptedNumberForms) {
  for (const char* number : {"5", "+5", "0005", "+0005"}) {
    const CompactStylesheet sheet = parse_ok(std::string(number) + "\np\ns\n");
    ASSERT_FALSE(sheet.empty()) << number;
    EXPECT_EQ(sheet.slots[5], (CompactStyle{"p", "s"})) << number;
  }
  EXPECT_EQ(parse_ok("0\na\nb\n255\nc\nd\n").slots[255], (CompactStyle{"c", "d"}));
}

TEST(ParseCompactStylesheet, EmptyTextGivesNoStylesheet) { EXPECT_TRUE(parse_ok("").empty()); }

TEST(ParseCompactStylesheet, LaterGroupForTheSameSlotWins) {
  const CompactStylesheet sheet = parse_ok("3\n<i>\n</i>\n3\n<u>\n</u>\n");
  EXPECT_EQ(sheet.slots[3], (CompactStyle{"<u>", "</u>"}));
}

TEST(ParseCompactStylesheet, PrefixAndSuffixAreUnescaped) {
  const CompactStylesheet sheet =
      parse_ok("2\n&lt;span style=&quot;color:red&quot;&gt;\n&lt;/span&gt;\n");
  EXPECT_EQ(sheet.slots[2], (CompactStyle{"<span style=\"color:red\">", "</span>"}));
}

struct ParseFailure {
  const char* name;
  std::string text;
  const char* message;
};

class ParseCompactStylesheetFailure : public ::testing::TestWithParam<ParseFailure> {};

TEST_P(ParseCompactStylesheetFailure, FailsWithInvalidDataFormat) {
  const Result<CompactStylesheet> sheet = parse_compact_stylesheet(GetParam().text);
  ASSERT_FALSE(sheet.has_value());
  EXPECT_EQ(sheet.error(), MdxError::invalid_data_format(GetParam().message));
}

constexpr const char* kInvalid = "Invalid token in compact stylesheet";
constexpr const char* kRange = "Token out of range (0..255) in compact stylesheet";
constexpr const char* kNoPrefix = "Unexpected end of compact stylesheet (missing prefix)";
constexpr const char* kNoSuffix = "Unexpected end of compact stylesheet (missing suffix)";

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseCompactStylesheetFailure,
    ::testing::Values(
        ParseFailure{"BlankLineBeforeAnother", "\n1\na\nb\n", kInvalid},
        ParseFailure{"LoneLineFeed", "\n", kInvalid},
        ParseFailure{"TwoFinalLineFeeds", "1\na\nb\n\n", kInvalid},
        ParseFailure{"Negative", "-5\na\nb\n", kInvalid},
        ParseFailure{"TrailingLetter", "5a\na\nb\n", kInvalid},
        ParseFailure{"OnlyBlanks", "   \na\nb\n", kInvalid},
        ParseFailure{"LoneSign", "+\na\nb\n", kInvalid},
        ParseFailure{"SignAfterSpace", "+ 5\na\nb\n", kInvalid},
        ParseFailure{"Above32Bits", "4294967296\na\nb\n", kInvalid},
        ParseFailure{"ErrorInSecondGroup", "1\na\nb\nx\nc\nd\n", kInvalid},
        ParseFailure{"Above255", "256\na\nb\n", kRange},
        ParseFailure{"Max32Bits", "4294967295\na\nb\n", kRange},
        ParseFailure{"EndsAfterNumber", "1", kNoPrefix},
        ParseFailure{"EndsAfterNumberLineFeed", "1\n<b>\n</b>\n2", kNoPrefix},
        ParseFailure{"EndsAfterPrefix", "1\n<b>", kNoSuffix}),
    [](const auto& info) { return std::string(info.param.name); });

// "1\n" is a number line and an empty prefix line, then nothing: the suffix is missing.
TEST(ParseCompactStylesheet, NumberThenLineFeedLacksTheSuffix) {
  const Result<CompactStylesheet> sheet = parse_compact_stylesheet("1\n");
  ASSERT_FALSE(sheet.has_value());
  EXPECT_EQ(sheet.error().text(), kNoSuffix);
}

// ---- unescape_html_basic ----

struct UnescapeCase {
  const char* name;
  std::string in;
  std::string out;
};

class UnescapeHtmlBasic : public ::testing::TestWithParam<UnescapeCase> {};

TEST_P(UnescapeHtmlBasic, Decodes) { EXPECT_EQ(unescape_html_basic(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(
    Cases, UnescapeHtmlBasic,
    ::testing::Values(
        UnescapeCase{"Plain", "<b>", "<b>"},
        UnescapeCase{"Empty", "", ""},
        UnescapeCase{"Basic", "&lt;&gt;&quot;&amp;&apos;", "<>\"&'"},
        UnescapeCase{"Named", "&nbsp;&eacute;&Eacute;&euro;&hellip;", "\xC2\xA0\xC3\xA9\xC3\x89\xE2\x82\xAC\xE2\x80\xA6"},
        UnescapeCase{"Numeric", "&#65;&#x42;&#X43;&#0068;&#x1F600;", "ABCD\xF0\x9F\x98\x80"},
        // A full decode does not decode twice.
        UnescapeCase{"EscapedReference", "&amp;lt;", "&lt;"},
        // Rejected texts: only the four basic references, in their fixed order.
        UnescapeCase{"UnknownEntity", "&lt;b&gt;&bogus;&nbsp;", "<b>&bogus;&nbsp;"},
        UnescapeCase{"LoneAmpersand", "a & b &lt;i&gt;", "a & b <i>"},
        UnescapeCase{"NoSemicolon", "&lt;b&gt; &nbsp", "<b> &nbsp"},
        UnescapeCase{"FallbackAmpLast", "&amp;lt; &unknown;", "&lt; &unknown;"},
        UnescapeCase{"FallbackKeepsApos", "&apos; &x;", "&apos; &x;"},
        UnescapeCase{"CaseSensitiveNames", "&LT;", "&LT;"},
        UnescapeCase{"NulReference", "&#0;&lt;", "&#0;<"},
        UnescapeCase{"SurrogateReference", "&#xD800;&gt;", "&#xD800;>"},
        UnescapeCase{"BeyondUnicode", "&#x110000;&quot;", "&#x110000;\""},
        UnescapeCase{"EmptyNumeric", "&#;&#x;&lt;", "&#;&#x;<"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- apply_compact_stylesheet ----

CompactStylesheet two_styles() {
  CompactStylesheet sheet;
  sheet.slots.resize(CompactStylesheet::kSlotCount);
  sheet.slots[1] = {"<1>", "</1>"};
  sheet.slots[2] = {"<2>", "</2>"};
  sheet.slots[7] = {"<7>", "</7>"};
  sheet.slots[255] = {"<255>", "</255>"};
  return sheet;
}

struct ApplyCase {
  const char* name;
  std::string in;
  std::string out;
};

class ApplyCompactStylesheet : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(ApplyCompactStylesheet, Expands) {
  EXPECT_EQ(apply_compact_stylesheet(GetParam().in, two_styles()), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyCompactStylesheet,
    ::testing::Values(
        ApplyCase{"NoMarkers", "plain text", "plain text"},
        ApplyCase{"Empty", "", ""},
        ApplyCase{"TwoRuns", "`1`red`2`blue", "<1>red</1><2>blue</2>"},
        ApplyCase{"AdjacentMarkers", "`1``2`x", "<1></1><2>x</2>"},
        ApplyCase{"TextBeforeFirstMarker", "a `1`b", "a <1>b</1>"},
        ApplyCase{"MarkerAtTheEnd", "x`1`", "x<1></1>"},
        ApplyCase{"LeadingZeros", "`007`x", "<7>x</7>"},
        ApplyCase{"Max", "`255`x", "<255>x</255>"},
        ApplyCase{"UndefinedSlotDropsTheMarker", "`3`x`1`y", "x<1>y</1>"},
        ApplyCase{"LoneGrave", "a`b", "a`b"},
        ApplyCase{"DigitsAtTheEnd", "`12", "`12"},
        ApplyCase{"LoneGraveAtTheEnd", "x`", "x`"},
        ApplyCase{"TwoGraves", "``x", "``x"},
        ApplyCase{"OutOfRange", "`256`x", "`256`x"},
        ApplyCase{"ManyDigits", "`99999999999999999999`x", "`99999999999999999999`x"},
        // The failed attempt consumes its closing grave accent; the next one starts afresh.
        ApplyCase{"FailedThenMarker", "`256``1`x", "`256`<1>x</1>"},
        ApplyCase{"OtherCharacterEndsAttempt", "`1a`2`b", "`1a<2>b</2>"},
        ApplyCase{"NonAsciiRun", "`1`\xE4\xB8\xAD`2`", "<1>\xE4\xB8\xAD</1><2></2>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ApplyCompactStylesheetTest, EmptyStylesheetOnlyRemovesMarkers) {
  EXPECT_EQ(apply_compact_stylesheet("`1`a`x", CompactStylesheet{}), "a`x");
}

TEST(ApplyCompactStylesheetTest, WorksWithAParsedStylesheet) {
  const CompactStylesheet sheet = parse_ok("1\n&lt;b&gt;\n&lt;/b&gt;\n");
  EXPECT_EQ(apply_compact_stylesheet("`1`bold` plain", sheet), "<b>bold</b>` plain");
}

}  // namespace
}  // namespace mdx

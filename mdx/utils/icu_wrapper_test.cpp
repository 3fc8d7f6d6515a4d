#include "mdx/utils/icu_wrapper.h"

#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mdx/utils/diagnostics.h"

namespace mdx {
namespace {

using ::testing::Contains;
using ::testing::Pair;
using ::testing::StartsWith;

std::shared_ptr<const Collator> make(std::string_view locale) {
  auto c = create_collator(locale);
  EXPECT_TRUE(c.has_value()) << locale << ": " << (c ? "" : c.error().describe());
  return c ? *c : nullptr;
}

// Records the collator diagnostics of one test.
class DiagnosticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    records().clear();
    set_diagnostic_sink(&record);
  }
  void TearDown() override { set_diagnostic_sink(nullptr); }

  static std::vector<std::pair<DiagnosticLevel, std::string>>& records() {
    static std::vector<std::pair<DiagnosticLevel, std::string>> r;
    return r;
  }
  static void record(DiagnosticLevel level, std::string_view target, std::string_view text) {
    if (target == kCollatorDiagnosticTarget) records().emplace_back(level, std::string(text));
  }
};

TEST(CreateCollatorTest, EmptyAndUndGiveTheRootCollation) {
  for (const char* locale : {"", "und"}) {
    auto c = make(locale);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->locale(), locale);
    EXPECT_EQ(c->options(), CollatorOptions{});
    // Root orders Han ideographs by code point (U+5427 before U+554A), not by reading.
    EXPECT_EQ(c->compare("吧", "啊"), std::weak_ordering::less) << locale;
    EXPECT_EQ(c->compare("a", "A"), std::weak_ordering::less) << locale;
  }
}

struct OrderCase {
  const char* locale;
  const char* a;
  const char* b;
  std::weak_ordering order;
};

void PrintTo(const OrderCase& c, std::ostream* os) {
  *os << c.locale << ": '" << c.a << "' vs '" << c.b << "'";
}

class CollatorOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(CollatorOrderTest, ComparesAsTheLocaleAsks) {
  const OrderCase& c = GetParam();
  auto collator = make(c.locale);
  ASSERT_TRUE(collator);
  EXPECT_EQ(collator->compare(c.a, c.b), c.order);
}

INSTANTIATE_TEST_SUITE_P(
    Locales, CollatorOrderTest,
    ::testing::Values(
        // Strength from ks.
        OrderCase{"en-u-ks-level2", "Apple", "apple", std::weak_ordering::equivalent},
        OrderCase{"en-u-ks-level3", "Apple", "apple", std::weak_ordering::greater},
        OrderCase{"en-u-ks-level1", "é", "e", std::weak_ordering::equivalent},
        OrderCase{"en-u-ks-level2", "é", "e", std::weak_ordering::greater},
        OrderCase{"en-u-ks-level9", "é", "e", std::weak_ordering::equivalent},  // falls back to primary
        OrderCase{"en-u-ks-identic", "\u00e9", "e\u0301", std::weak_ordering::equivalent},
        // U+0001 has no collation weights: only the identical level sees it.
        OrderCase{"en-u-ks-level4", "a\x01", "a", std::weak_ordering::equivalent},
        OrderCase{"en-u-ks-identic", "a\x01", "a", std::weak_ordering::greater},
        // Alternate handling from ka: shifted ignores punctuation at the first three levels.
        OrderCase{"en-u-ka-shifted-ks-level2", "a-b", "ab", std::weak_ordering::equivalent},
        OrderCase{"en-u-ks-level2", "a-b", "ab", std::weak_ordering::less},
        OrderCase{"en-u-ka-noignore-ks-level2", "a-b", "ab", std::weak_ordering::less},
        OrderCase{"en-u-ka-bogus-ks-level2", "a-b", "ab", std::weak_ordering::less},
        // Case level from kc: at primary strength only case level tells a from A.
        OrderCase{"en-u-ks-level1", "a", "A", std::weak_ordering::equivalent},
        OrderCase{"en-u-ks-level1-kc-true", "a", "A", std::weak_ordering::less},
        OrderCase{"en-u-ks-level1-kc-maybe", "a", "A", std::weak_ordering::less},  // falls back to on
        OrderCase{"en-u-ks-level1-kc-off", "a", "A", std::weak_ordering::equivalent},
        // Collation type, case first and numeric ordering reach the collator from the locale.
        OrderCase{"zh-Hans-u-co-pinyin", "啊", "吧", std::weak_ordering::less},  // a < ba
        OrderCase{"zh-Hans-u-co-pinyin", "吧", "擦", std::weak_ordering::less},  // ba < ca
        OrderCase{"zh-Hans-u-co-pinyin-ks-level2-ka-shifted", "中国", "中 国",
                  std::weak_ordering::equivalent},
        OrderCase{"zh-Hant-u-co-pinyin", "八", "一", std::weak_ordering::less},  // ba < yi
        OrderCase{"zh-Hant", "一", "八", std::weak_ordering::less},  // stroke order: 1 < 2
        OrderCase{"en-u-kf-upper", "A", "a", std::weak_ordering::less},
        OrderCase{"en-u-kn", "a9", "a10", std::weak_ordering::less},
        OrderCase{"en", "a9", "a10", std::weak_ordering::greater},
        // kb has no effect: secondary differences still count from the front.
        OrderCase{"en-u-kb", "coté", "côte", std::weak_ordering::less},
        // kr and kv are ignored: no script reordering, and punctuation stays variable.
        OrderCase{"en-u-kr-grek-latn", "a", "α", std::weak_ordering::less},
        OrderCase{"en-u-ka-shifted-kv-space", "a-b", "ab", std::weak_ordering::equivalent}));

TEST(CreateCollatorTest, RecordsTheOptionsTheKeywordsSet) {
  struct Case {
    const char* locale;
    CollatorOptions options;
  };
  const Case cases[] = {
      {"en", {}},
      {"en-u-ks-level3-ka-shifted", {CollatorStrength::kTertiary, AlternateHandling::kShifted, {}}},
      {"en-u-ks-level4-ka-noignore-kc-off",
       {CollatorStrength::kQuaternary, AlternateHandling::kNonIgnorable, false}},
      {"en-u-ks-bogus-ka-bogus-kc-on", {CollatorStrength::kPrimary, AlternateHandling::kNonIgnorable, true}},
      {"en-u-ks-level1-kc-false", {CollatorStrength::kPrimary, {}, false}},
      {"en-u-kc", {{}, {}, true}},  // a key without a value
      // Two-letter subtags are keys in a language tag: here kc has no value, and "no" is a key.
      {"en-u-kc-no", {{}, {}, true}},
      {"en-u-co-phonebk-kn-kf-lower-kb-kr-latn-kv-punct", {}},
  };
  for (const auto& c : cases) {
    auto collator = make(c.locale);
    ASSERT_TRUE(collator);
    EXPECT_EQ(collator->locale(), c.locale);
    EXPECT_EQ(collator->options(), c.options) << c.locale;
  }
}

TEST(CreateCollatorTest, RefusesTextThatIsNoLanguageTag) {
  for (const char* locale : {"!!", "en_US", "en-", "en-u", "-u-ks-level2"}) {
    auto c = create_collator(locale);
    ASSERT_FALSE(c.has_value()) << locale;
    EXPECT_EQ(c.error().kind(), MdxErrorKind::kInvalidParameter);
    EXPECT_EQ(c.error().text(), std::string("Invalid BCP-47 locale string: ") + locale);
  }
}

TEST(CreateCollatorTest, ReportsAPreferenceTheCollatorRejects) {
  // Numeric ordering reaches ICU as a preference, and ICU refuses values it does not know.
  auto c = create_collator("en-u-kn-maybe");
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().kind(), MdxErrorKind::kInvalidParameter);
  EXPECT_EQ(c.error().text(), "Failed to create ICU collator: U_ILLEGAL_ARGUMENT_ERROR");
}

TEST_F(DiagnosticsTest, TellsEachStepAndEachFallback) {
  ASSERT_TRUE(create_collator("en-u-ks-level9-ka-bogus-kc-maybe-kr-latn").has_value());
  const auto& r = records();
  ASSERT_FALSE(r.empty());
  EXPECT_THAT(r.front(), Pair(DiagnosticLevel::kInfo,
                              "Creating collator for locale: en-u-ks-level9-ka-bogus-kc-maybe-kr-latn"));
  EXPECT_THAT(r, Contains(Pair(DiagnosticLevel::kDebug, StartsWith("Parsed locale: "))));
  EXPECT_THAT(r, Contains(Pair(DiagnosticLevel::kDebug, "Processing Unicode extension: ks=level9")));
  EXPECT_THAT(r, Contains(Pair(DiagnosticLevel::kDebug, "Processing Unicode extension: kr=latn")));
  EXPECT_THAT(r, Contains(Pair(DiagnosticLevel::kWarning, "Unknown strength value: level9, using Primary")));
  EXPECT_THAT(r, Contains(Pair(DiagnosticLevel::kWarning,
                               "Unknown alternate handling value: bogus, using NonIgnorable")));
  EXPECT_THAT(r, Contains(Pair(DiagnosticLevel::kWarning, "Unknown case level value: maybe, using On")));
  EXPECT_THAT(r.back(), Pair(DiagnosticLevel::kInfo,
                             "Successfully created collator for locale: "
                             "en-u-ks-level9-ka-bogus-kc-maybe-kr-latn"));
}

TEST_F(DiagnosticsTest, TellsAParseFailure) {
  ASSERT_FALSE(create_collator("!!").has_value());
  EXPECT_THAT(records(), Contains(Pair(DiagnosticLevel::kError,
                                       "Failed to parse locale '!!': U_ILLEGAL_ARGUMENT_ERROR")));
}

struct PrefixCase {
  const char* key;
  const char* query;
  bool prefix;
  std::weak_ordering order;
};

TEST(CompareWithCollatorTest, CutsTheKeyToTheQuerysCharacterCountInPrefixMode) {
  auto collator = make("en-u-ks-level2");
  ASSERT_TRUE(collator);
  const PrefixCase cases[] = {
      {"apple", "app", true, std::weak_ordering::equivalent},
      {"apple", "app", false, std::weak_ordering::greater},
      {"a", "app", true, std::weak_ordering::less},  // a shorter key is never cut
      {"Apple", "app", true, std::weak_ordering::equivalent},
      // Bytes decide whether to cut, characters where: 'écol' has 5 bytes, 4 characters.
      {"ecole", "écol", true, std::weak_ordering::greater},  // as long: compared whole
      {"ecoles", "écol", true, std::weak_ordering::less},   // cut to 'ecol'
      {"日本語です", "日本", true, std::weak_ordering::equivalent},
      {"日本語です", "日本", false, std::weak_ordering::greater},
      {"日本語", "日x", true, std::weak_ordering::greater},  // cut to '日本'
      {"", "", true, std::weak_ordering::equivalent},
      {"abc", "", true, std::weak_ordering::equivalent},  // cut to nothing
  };
  for (const auto& c : cases)
    EXPECT_EQ(compare_with_collator(c.key, c.query, c.prefix, *collator), c.order)
        << c.key << " vs " << c.query << (c.prefix ? " (prefix)" : "");
}

TEST(CompareWithCollatorTest, StaysInsideAKeyThatEndsInATruncatedSequence) {
  auto collator = make("");
  ASSERT_TRUE(collator);
  // The lead byte 0xF0 announces four bytes where two remain; the cut stops at the end.
  const std::string key("x\xF0\x9F", 3);
  EXPECT_EQ(compare_with_collator(key, "xy", true, *collator),
            compare_with_collator(key, "xy", false, *collator));
  // Each stray continuation byte in the key is one character (U+FFFD), so two of them are cut.
  const std::string stray("\x80\x80zz", 4);
  EXPECT_EQ(compare_with_collator(stray, "ab", true, *collator),
            collator->compare(stray.substr(0, 2), "ab"));
}

}  // namespace
}  // namespace mdx

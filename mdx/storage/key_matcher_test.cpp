#include "mdx/storage/key_matcher.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mdx/storage/db_info.h"

namespace mdx {
namespace {

TEST(KeyMatcherTest, CompareNormalized) {
  struct Case {
    const char* stored;
    const char* key;
    bool prefix;
    int expected;
  } cases[] = {
      {"apple", "apple", false, 0},   {"apple", "apples", false, -1},
      {"apples", "apple", false, 1},  {"apples", "apple", true, 0},
      {"app", "apple", true, -1},     {"b", "apple", true, 1},
      {"", "", false, 0},             {"a", "", true, 0},
      {"a", "", false, 1},            {"\xE9", "z", false, 1},  // bytes compare unsigned
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare_normalized(c.stored, c.key, c.prefix), c.expected)
        << c.stored << " vs " << c.key << " prefix=" << c.prefix;
  }
}

TEST(KeyMatcherTest, DropLastUtf8Char) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"a", ""},
      {"ab", "a"},
      {"a\xC3\xA9", "a"},               // é
      {"a\xE6\x97\xA5", "a"},           // 日
      {"a\xF0\x9F\x98\x80", "a"},       // an astral character
      {"a\xE6\x97", "a"},               // a truncated sequence is one character
      {"\x80\x80\x80", "\x80\x80"},     // each stray continuation byte is one
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(drop_last_utf8_char(text), expected);
}

// -1 before, 0 match, 1 after, per element.
std::optional<size_t> first_match(const std::vector<int>& orders) {
  return find_first_match(orders.size(), [&](size_t i) { return orders[i]; });
}

TEST(KeyMatcherTest, FindFirstMatchIsALowerBoundWithStepBack) {
  EXPECT_EQ(first_match({}), std::nullopt);
  EXPECT_EQ(first_match({-1, -1, 1}), std::nullopt);
  EXPECT_EQ(first_match({-1, 0, 0, 0, 1}), 1u);
  EXPECT_EQ(first_match({0, 0, 0, 0, 0, 0, 0}), 0u);
  EXPECT_EQ(first_match({-1, -1, -1, -1, -1, -1, 0}), 6u);
  // Out-of-order data still yields the first match of the run the search lands in.
  EXPECT_EQ(first_match({-1, 1, 0, 0, 0, 0, 1, 1}), 2u);
}

TEST(KeyMatcherTest, SearchWithRetryShortensOneCharacterAtATime) {
  DbInfo info;
  info.header.strip_key = true;  // fold and strip, UTF-8
  KeyMatcher matcher(std::make_shared<const DbInfo>(std::move(info)));
  std::vector<std::pair<std::string, std::string>> asked;
  auto search = [&](std::string_view text, std::string_view norm) -> std::optional<size_t> {
    asked.emplace_back(text, norm);
    if (text == "A-") return 7;
    return std::nullopt;
  };
  Result<std::optional<size_t>> found =
      search_with_retry(matcher, "A-\xC3\xA9!", "ignored", true, search);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, 7u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"A-\xC3\xA9!", "ignored"}, {"A-\xC3\xA9", "a\xC3\xA9"}, {"A-", "a"}};
  EXPECT_EQ(asked, expected);

  asked.clear();
  found = search_with_retry(matcher, "xyz", "xyz", true, search);
  EXPECT_EQ(*found, std::nullopt);
  EXPECT_EQ(asked.size(), 3u);  // xyz, xy, x; the empty key is not searched

  asked.clear();
  found = search_with_retry(matcher, "xyz", "xyz", false, search);
  EXPECT_EQ(*found, std::nullopt);
  EXPECT_EQ(asked.size(), 1u);
}

}  // namespace
}  // namespace mdx

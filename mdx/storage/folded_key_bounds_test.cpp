#include "mdx/storage/folded_key_bounds.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace mdx {
namespace {

using testing::ElementsAre;

FoldedKeyBounds::Range range_of(std::vector<std::string> keys) {
  FoldedKeyBounds::Range range;
  for (const std::string& key : keys) range.add(key);
  return range;
}

TEST(FoldedKeyBoundsTest, RangeFoldsAsciiCapitalsOnlyAndCutsLongKeys) {
  FoldedKeyBounds::Range range = range_of({"Mango", "apple", "ÄB", "Zebra"});
  EXPECT_EQ(range.least(), "apple");
  EXPECT_EQ(range.greatest(), "\xC3\x84" "b");  // Ä is not folded; its bytes sort after ASCII
  const std::string long_key(40, 'Q');
  EXPECT_EQ(range_of({long_key}).least(), std::string(FoldedKeyBounds::kKeptBytes, 'q'));
  EXPECT_TRUE(FoldedKeyBounds::Range().empty());
}

TEST(FoldedKeyBoundsTest, UnknownBlocksAreAlwaysReadAndEmptyOnesNever) {
  FoldedKeyBounds bounds(3);
  bounds.learn(1, FoldedKeyBounds::Range());
  const std::vector<std::string> prefixes = {"x"};
  EXPECT_THAT(bounds.blocks_for_prefixes(prefixes), ElementsAre(0, 2));
  bounds.learn(0, range_of({"a", "b"}));
  bounds.bound_by_index(2, "W", "Y");
  EXPECT_TRUE(bounds.bounded(2));
  EXPECT_FALSE(bounds.learnt(2));
  EXPECT_THAT(bounds.blocks_for_prefixes(prefixes), ElementsAre(2));
}

TEST(FoldedKeyBoundsTest, PrefixesAgainstBoundsTable) {
  FoldedKeyBounds bounds(4);
  bounds.learn(0, range_of({"Ab", "apple"}));
  bounds.learn(1, range_of({"apply", "Cat"}));
  bounds.learn(2, range_of({"cat", "cats"}));
  bounds.learn(3, range_of({std::string(40, 'z') + "a"}));
  struct Case {
    std::vector<std::string> prefixes;
    std::vector<size_t> blocks;
  };
  const Case cases[] = {
      {{"A"}, {0, 1}},          {{"appl"}, {0, 1}},  {{"APPLY"}, {1}},
      {{"b"}, {1}},             {{"CAT"}, {1, 2}},   {{"cats!"}, {}},
      {{"0"}, {}},              {{"zz"}, {3}},       {{std::string(50, 'z')}, {3}},
      {{"ab", "cats"}, {0, 2}}, {{""}, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bounds.blocks_for_prefixes(c.prefixes), c.blocks) << c.prefixes.front();
  }
}

// Bounds in no order at all (keys far from their place, blocks overlapping): the narrowed
// search finds exactly the blocks that a test of every block finds.
TEST(FoldedKeyBoundsTest, NarrowingAgreesWithTestingEveryBlock) {
  std::mt19937 random(11);
  auto word = [&] {
    std::string w;
    const size_t n = 1 + random() % 4;
    for (size_t i = 0; i < n; ++i) w += static_cast<char>("abcdABCD-"[random() % 9]);
    return w;
  };
  for (int round = 0; round < 50; ++round) {
    const size_t n = 1 + random() % 30;
    FoldedKeyBounds bounds(n);
    for (size_t b = 0; b < n; ++b) {
      std::vector<std::string> keys;
      // Mostly ascending, now and then anything.
      const size_t count = random() % 4;
      for (size_t k = 0; k < count; ++k) keys.push_back(random() % 5 == 0 ? word() : std::string(1, static_cast<char>('a' + b % 4)) + word());
      bounds.learn(b, range_of(keys));
    }
    for (int q = 0; q < 20; ++q) {
      const std::vector<std::string> prefixes = {word()};
      std::vector<size_t> every;
      for (size_t b = 0; b < n; ++b) {
        if (bounds.may_hold(b, prefixes)) every.push_back(b);
      }
      EXPECT_EQ(bounds.blocks_for_prefixes(prefixes), every) << prefixes[0];
    }
  }
}

}  // namespace
}  // namespace mdx

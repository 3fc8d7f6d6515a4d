#include "mdx/storage/block_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace mdx {
namespace {

using Cache = BlockCache<std::string>;

std::shared_ptr<const std::string> block(const char* text) {
  return std::make_shared<const std::string>(text);
}

TEST(BlockCacheTest, LookUpFindsOnlyWhatWasInserted) {
  Cache cache;
  EXPECT_EQ(cache.get(0), nullptr);
  cache.insert(0, block("a"));
  cache.insert(100, block("b"));
  ASSERT_NE(cache.get(0), nullptr);
  EXPECT_EQ(*cache.get(0), "a");
  EXPECT_EQ(*cache.get(100), "b");
  EXPECT_EQ(cache.get(50), nullptr);
  EXPECT_EQ(cache.size(), 2u);
}

// A look-up must not protect a block: the fifth insertion drops the first one inserted, even
// when it was the one used most recently.
TEST(BlockCacheTest, EvictsInInsertionOrderRegardlessOfUse) {
  Cache cache;
  for (uint64_t i = 0; i < 4; ++i) cache.insert(i, block("x"));
  for (int round = 0; round < 3; ++round) ASSERT_NE(cache.get(0), nullptr);
  cache.insert(4, block("y"));
  EXPECT_EQ(cache.get(0), nullptr);
  for (uint64_t i = 1; i <= 4; ++i) EXPECT_NE(cache.get(i), nullptr) << i;
  cache.insert(5, block("z"));
  EXPECT_EQ(cache.get(1), nullptr);
  EXPECT_EQ(cache.size(), Cache::kCapacity);
}

TEST(BlockCacheTest, ReinsertingAnOffsetReplacesItAndMakesItNewest) {
  Cache cache;
  for (uint64_t i = 0; i < 4; ++i) cache.insert(i, block("old"));
  cache.insert(0, block("new"));
  EXPECT_EQ(cache.size(), 4u);
  EXPECT_EQ(*cache.get(0), "new");
  cache.insert(7, block("x"));  // drops 1, now the oldest
  EXPECT_EQ(cache.get(1), nullptr);
  EXPECT_NE(cache.get(0), nullptr);
}

TEST(BlockCacheTest, ClearDropsEntriesButHeldBlocksLiveOn) {
  Cache cache;
  cache.insert(3, block("kept"));
  std::shared_ptr<const std::string> held = cache.get(3);
  cache.clear();
  EXPECT_TRUE(cache.empty());
  EXPECT_EQ(cache.get(3), nullptr);
  EXPECT_EQ(*held, "kept");
  cache.insert(3, block("again"));
  EXPECT_EQ(*cache.get(3), "again");
}

}  // namespace
}  // namespace mdx

#include "mdx/storage/content_block_index_unit.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "mdx/storage/content_block.h"
#include "mdx/storage/db_info.h"

namespace mdx {
namespace {

DbInfo info_of(EngineVersion engine) {
  DbInfo info;
  info.header.engine_version = engine;
  return info;
}

std::string index_of(std::initializer_list<std::pair<uint64_t, uint64_t>> blocks, int width) {
  std::string out;
  for (auto [compressed, decompressed] : blocks) {
    for (uint64_t v : {compressed, decompressed}) {
      for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i)));
    }
  }
  return out;
}

TEST(ContentBlockIndexUnitTest, DecodesRunningOffsetsWithTheEnginesWidths) {
  for (auto [engine, width] : {std::pair{EngineVersion::kV1, 4}, std::pair{EngineVersion::kV2, 8},
                               std::pair{EngineVersion::kV3, 8}}) {
    const std::string bytes = index_of({{100, 400}, {50, 300}}, width) + "ignored";
    Result<ContentBlockIndexUnit> unit = ContentBlockIndexUnit::decode(bytes, info_of(engine), 2);
    ASSERT_TRUE(unit.has_value()) << unit.error().describe();
    ASSERT_EQ(unit->block_count(), 2u);
    EXPECT_EQ(unit->blocks()[0], (ContentBlockInfo{400, 100, 0, 0}));
    EXPECT_EQ(unit->blocks()[1], (ContentBlockInfo{300, 50, 400, 100}));
    EXPECT_EQ(unit->total_decompressed_size(), 700u);
  }
}

TEST(ContentBlockIndexUnitTest, ShortIndexOverflowAndZeroCount) {
  const DbInfo info = info_of(EngineVersion::kV2);
  const std::string bytes = index_of({{100, 400}, {50, 300}}, 8);
  for (size_t size = 0; size < bytes.size(); ++size) {
    auto unit = ContentBlockIndexUnit::decode(std::string_view(bytes).substr(0, size), info, 2);
    ASSERT_FALSE(unit.has_value());
    EXPECT_TRUE(unit.error().is_unexpected_eof());
  }
  auto huge = ContentBlockIndexUnit::decode(bytes, info, 0xFFFFFFFF);
  ASSERT_FALSE(huge.has_value());
  EXPECT_TRUE(huge.error().is_unexpected_eof());

  auto overflow = ContentBlockIndexUnit::decode(
      index_of({{1, std::numeric_limits<uint64_t>::max()}, {1, 1}}, 8), info, 2);
  ASSERT_FALSE(overflow.has_value());
  EXPECT_EQ(overflow.error().kind(), MdxErrorKind::kInvalidDataFormat);

  auto empty = ContentBlockIndexUnit::decode("", info, 0);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->total_decompressed_size(), 0u);
}

TEST(ContentBlockIndexUnitTest, BlockForOffset) {
  // Decompressed ranges [0, 400), [400, 400) (empty), [400, 700).
  auto unit = ContentBlockIndexUnit::decode(index_of({{100, 400}, {5, 0}, {50, 300}}, 8),
                                            info_of(EngineVersion::kV2), 3);
  ASSERT_TRUE(unit.has_value());
  const std::pair<uint64_t, int> cases[] = {
      {0, 0}, {399, 0}, {400, 2}, {699, 2}, {700, -1}, {std::numeric_limits<uint64_t>::max(), -1}};
  for (auto [offset, block] : cases) {
    Result<const ContentBlockInfo*> found = unit->block_for_offset(offset);
    if (block < 0) {
      ASSERT_FALSE(found.has_value()) << offset;
      EXPECT_EQ(found.error().describe(),
                "Invalid parameter: offset not found in any block index entry");
    } else {
      ASSERT_TRUE(found.has_value()) << offset;
      EXPECT_EQ(*found, &unit->blocks()[block]) << offset;
    }
  }
  EXPECT_FALSE(ContentBlockIndexUnit().block_for_offset(0).has_value());
}

TEST(ContentBlockTest, RecordSliceMustLieInsideTheBlock) {
  // Block covering [1000, 1010) of the record data, holding its ten bytes.
  const ContentBlock block("0123456789", ContentBlockInfo{10, 7, 1000, 40});
  // A block whose decoded bytes fall short of its stated size.
  const ContentBlock short_block("01234", ContentBlockInfo{10, 7, 1000, 40});
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  struct Case {
    const ContentBlock* block;
    uint64_t offset, length;
    const char* expected;  // null: the range error
  } cases[] = {
      {&block, 1000, 10, "0123456789"}, {&block, 1003, 2, "34"},  {&block, 1010, 0, ""},
      {&block, 1009, 2, nullptr},       {&block, 999, 1, nullptr}, {&block, 1001, max, nullptr},
      {&block, max, 2, nullptr},        {&short_block, 1002, 3, "234"},
      {&short_block, 1004, 2, nullptr}, {&short_block, 1006, 0, nullptr},
  };
  for (const Case& c : cases) {
    Result<std::string_view> slice = c.block->record_slice(c.offset, c.length);
    if (c.expected) {
      ASSERT_TRUE(slice.has_value()) << c.offset << "+" << c.length;
      EXPECT_EQ(*slice, c.expected);
    } else {
      ASSERT_FALSE(slice.has_value()) << c.offset << "+" << c.length;
      EXPECT_EQ(slice.error().describe(),
                "Invalid parameter: offset out of range: offset=" + std::to_string(c.offset) +
                    ", length=" + std::to_string(c.length) +
                    ", block_offset_in_source=1000, block_original_length=10");
    }
  }
}

}  // namespace
}  // namespace mdx

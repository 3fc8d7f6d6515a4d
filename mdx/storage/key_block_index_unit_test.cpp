#include "mdx/storage/key_block_index_unit.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mdx/storage/db_info.h"
#include "mdx/utils/utils.h"

namespace mdx {
namespace {

DbInfoPtr make_info(EngineVersion engine, bool utf16) {
  DbInfo info;
  info.header.engine_version = engine;
  info.header.is_utf16 = utf16;
  info.header.encoding = utf16 ? "utf-16le" : "utf-8";
  info.encoding = utf16 ? Encoding::utf16le() : Encoding::utf8();
  info.header.content_type = DbContentType::kHtml;
  info.header.strip_key = true;  // fold and strip, the defaults of a text dictionary
  return std::make_shared<const DbInfo>(std::move(info));
}

void put(std::string& out, uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i)));
}

std::string utf16(std::string_view ascii) {
  std::string out;
  for (char c : ascii) out += {c, '\0'};
  return out;
}

struct Block {
  uint64_t entries;
  std::string first, last;
  uint64_t compressed, decompressed;
};

// One index record per block, with the widths of `engine`.
std::string index_of(const std::vector<Block>& blocks, EngineVersion engine, bool wide) {
  const int number = engine == EngineVersion::kV2 ? 8 : 4;
  const int key_size = engine == EngineVersion::kV1 ? 1 : 2;
  std::string out;
  auto key = [&](const std::string& text) {
    put(out, text.size(), key_size);
    out += wide ? utf16(text) : text;
    if (engine != EngineVersion::kV1) out.append(wide ? 2 : 1, '\0');
  };
  for (const Block& b : blocks) {
    put(out, b.entries, number);
    key(b.first);
    key(b.last);
    put(out, b.compressed, number);
    put(out, b.decompressed, number);
  }
  return out;
}

const std::vector<Block> kThreeBlocks = {
    {3, "Apple", "cherry", 100, 400}, {5, "date", "Fig", 50, 300}, {2, "grape", "kiwi", 70, 90}};

TEST(KeyBlockIndexUnitTest, DecodesRecordsWithRunningOffsetsForEachEngine) {
  struct Case {
    EngineVersion engine;
    bool wide;
  } cases[] = {{EngineVersion::kV1, false}, {EngineVersion::kV1, true},
               {EngineVersion::kV2, false}, {EngineVersion::kV2, true},
               {EngineVersion::kV3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.engine) * 10 + c.wide);
    DbInfoPtr info = make_info(c.engine, c.wide);
    // Bytes after the last counted record are not read.
    std::string bytes = index_of(kThreeBlocks, c.engine, c.wide) + "trailing junk";
    Result<KeyBlockIndexUnit::Decoded> decoded = KeyBlockIndexUnit::decode(bytes, *info, 3);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().describe();
    ASSERT_EQ(decoded->blocks.size(), 3u);
    EXPECT_EQ(decoded->entry_count, 10);
    const KeyBlockInfo& second = decoded->blocks[1];
    EXPECT_EQ(second.first_key, "date");
    EXPECT_EQ(second.last_key, "Fig");
    EXPECT_EQ(second.first_key_norm, c.wide ? utf16("date") : "date");
    EXPECT_EQ(second.last_key_norm, c.engine == EngineVersion::kV3 ? "Fig"
                                    : c.wide                       ? utf16("fig")
                                                                   : "fig");
    EXPECT_EQ(second.entry_count, 5);
    EXPECT_EQ(second.compressed_size, 50u);
    EXPECT_EQ(second.decompressed_size, 300u);
    EXPECT_EQ(decoded->blocks[0].block_offset, 0u);
    EXPECT_EQ(second.block_offset, 100u);
    EXPECT_EQ(decoded->blocks[2].block_offset, 150u);
    EXPECT_EQ(decoded->blocks[0].first_entry_no, 0);
    EXPECT_EQ(second.first_entry_no, 3);
    EXPECT_EQ(decoded->blocks[2].first_entry_no, 8);
    EXPECT_EQ(second.clone(), second);
  }
}

TEST(KeyBlockIndexUnitTest, Utf16KeyOfEngine2TakesSizeKeyAndTerminator) {
  DbInfoPtr info = make_info(EngineVersion::kV2, true);
  ByteCursor cursor(std::string_view("\x00\x03" "a\0b\0c\0" "\xFF\xFF" "rest", 14));
  Result<std::string_view> key = read_index_key(cursor, *info);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(*key, std::string_view("a\0b\0c\0", 6));
  EXPECT_EQ(cursor.position(), 10u);  // 2 + 6 + 2, the terminator unexamined
}

TEST(KeyBlockIndexUnitTest, EmptyIndexAndZeroCount) {
  DbInfoPtr info = make_info(EngineVersion::kV2, false);
  Result<KeyBlockIndexUnit::Decoded> decoded = KeyBlockIndexUnit::decode("", *info, 0);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(decoded->blocks.empty());
  EXPECT_EQ(decoded->entry_count, 0);
}

TEST(KeyBlockIndexUnitTest, IndexShorterThanItsCountFailsWithEof) {
  for (EngineVersion engine : {EngineVersion::kV1, EngineVersion::kV2}) {
    DbInfoPtr info = make_info(engine, true);
    const std::string bytes = index_of(kThreeBlocks, engine, true);
    for (size_t size = 0; size < bytes.size(); ++size) {
      Result<KeyBlockIndexUnit::Decoded> decoded =
          KeyBlockIndexUnit::decode(std::string_view(bytes).substr(0, size), *info, 3);
      ASSERT_FALSE(decoded.has_value()) << size;
      EXPECT_TRUE(decoded.error().is_unexpected_eof()) << size;
    }
    // A count far beyond what the bytes can hold fails the same way, without reserving for it.
    Result<KeyBlockIndexUnit::Decoded> decoded =
        KeyBlockIndexUnit::decode(bytes, *info, 0xFFFFFFFF);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_TRUE(decoded.error().is_unexpected_eof());
  }
}

TEST(KeyBlockIndexUnitTest, CountsOrSizesThatOverflowAreRefused) {
  DbInfoPtr info = make_info(EngineVersion::kV2, false);
  const uint64_t max = std::numeric_limits<int64_t>::max();
  struct Case {
    std::vector<Block> blocks;
  } cases[] = {
      {{{max, "a", "b", 1, 1}, {1, "c", "d", 1, 1}}},
      {{{max + 1, "a", "b", 1, 1}}},
      {{{1, "a", "b", ~uint64_t{0}, 1}, {1, "c", "d", 1, 1}}},
  };
  for (const Case& c : cases) {
    Result<KeyBlockIndexUnit::Decoded> decoded = KeyBlockIndexUnit::decode(
        index_of(c.blocks, EngineVersion::kV2, false), *info,
        static_cast<uint32_t>(c.blocks.size()));
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().kind(), MdxErrorKind::kInvalidDataFormat);
  }
}

TEST(KeyBlockIndexUnitTest, BlockForEntry) {
  DbInfoPtr info = make_info(EngineVersion::kV2, false);
  // Counts 3, 0, 5, 2: entries 0-2, none, 3-7, 8-9.
  std::vector<Block> blocks = {{3, "a", "b", 1, 1}, {0, "c", "c", 1, 1},
                               {5, "d", "e", 1, 1}, {2, "f", "g", 1, 1}};
  auto decoded = KeyBlockIndexUnit::decode(index_of(blocks, EngineVersion::kV2, false), *info, 4);
  ASSERT_TRUE(decoded.has_value());
  KeyBlockIndexUnit unit(std::move(decoded->blocks), info, decoded->entry_count, 4);
  const std::pair<int64_t, int> expected[] = {{0, 0}, {2, 0}, {3, 2}, {7, 2}, {8, 3}, {9, 3},
                                              {10, -1}, {-1, -1},
                                              {std::numeric_limits<int64_t>::min(), -1},
                                              {std::numeric_limits<int64_t>::max(), -1}};
  for (auto [entry_no, block] : expected) {
    Result<size_t> found = unit.block_for_entry(entry_no);
    if (block < 0) {
      ASSERT_FALSE(found.has_value()) << entry_no;
      EXPECT_EQ(found.error().describe(), "Invalid parameter: Index out of range");
    } else {
      ASSERT_TRUE(found.has_value()) << entry_no;
      EXPECT_EQ(*found, static_cast<size_t>(block)) << entry_no;
    }
  }
}

TEST(KeyBlockIndexUnitTest, FindBlockByNormalisedRange) {
  DbInfoPtr info = make_info(EngineVersion::kV2, false);
  KeyMatcher matcher(info);
  std::vector<Block> blocks = {{2, "Apple", "Apricot", 1, 1},
                               {2, "apricot", "Cherry", 1, 1},
                               {2, "date", "fig", 1, 1}};
  auto decoded = KeyBlockIndexUnit::decode(index_of(blocks, EngineVersion::kV2, false), *info, 3);
  ASSERT_TRUE(decoded.has_value());
  KeyBlockIndexUnit unit(std::move(decoded->blocks), info, decoded->entry_count, 3);
  struct Case {
    const char* key;
    bool prefix, trim;
    int block;
  } cases[] = {
      {"apple", false, false, 0},  {"APRICOT", false, false, 0},  // first of two holding it
      {"banana", false, false, 1}, {"cherry", false, false, 1},
      {"dog", false, false, 2},    {"zebra", false, false, -1},
      {"aaa", false, false, -1},   {"ch", true, false, 1},
      {"figs", false, false, -1},  {"figs", false, true, 2},
      {"", true, true, -1},
  };
  for (const Case& c : cases) {
    Result<std::string> norm = matcher.prepare(c.key);
    ASSERT_TRUE(norm.has_value());
    Result<std::optional<size_t>> found = unit.find_block(matcher, c.key, *norm, c.prefix, c.trim);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->has_value() ? static_cast<int>(**found) : -1, c.block) << c.key;
  }
}

}  // namespace
}  // namespace mdx

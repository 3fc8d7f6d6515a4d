#include "mdx/storage/key_block.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mdx/storage/db_info.h"
#include "mdx/utils/encoding.h"

namespace mdx {
namespace {

struct DbOptions {
  EngineVersion engine = EngineVersion::kV2;
  bool utf16 = false;
  bool fold = true;
  bool strip = true;
  bool binary = false;
  std::string encoding = "utf-8";
};

DbInfoPtr make_info(const DbOptions& o) {
  DbInfo info;
  info.header.engine_version = o.engine;
  info.header.is_utf16 = o.utf16;
  info.header.encoding = o.encoding;
  info.encoding = *lookup_encoding(o.encoding);
  info.header.key_case_sensitive = !o.fold;
  info.header.strip_key = o.strip;
  info.header.is_binary = o.binary;
  info.header.content_type = o.binary ? DbContentType::kBinary : DbContentType::kHtml;
  return std::make_shared<const DbInfo>(std::move(info));
}

void put(std::string& out, uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// A decoded key block: offset, key bytes and terminator per entry.
std::string block_bytes(const std::vector<std::string>& raw_keys, const DbOptions& o) {
  const int width = o.engine == EngineVersion::kV1 ? 4 : 8;
  std::string out;
  uint64_t offset = 0;
  for (const std::string& key : raw_keys) {
    put(out, offset, width);
    offset += 10;
    out += key;
    out.append(o.utf16 ? 2 : 1, '\0');
  }
  return out;
}

KeyBlockInfo info_for(int64_t entry_count, int64_t first_entry_no = 0) {
  KeyBlockInfo info;
  info.entry_count = entry_count;
  info.first_entry_no = first_entry_no;
  return info;
}

std::string u16(std::string_view ascii) {
  std::string out;
  for (char c : ascii) out += {c, '\0'};
  return out;
}

TEST(KeyBlockTest, ParsesEntriesOfEachWidthAndEncoding) {
  struct Case {
    DbOptions db;
    std::vector<std::string> raw;
    std::vector<std::string> texts;
    std::vector<std::string> norms;
  } cases[] = {
      {{EngineVersion::kV1}, {"Apple", "b-c"}, {"Apple", "b-c"}, {"apple", "bc"}},
      {{EngineVersion::kV2}, {"\xC3\x9C" "ber", "x"}, {"\xC3\x9C" "ber", "x"}, {"\xC3\x9C" "ber", "x"}},
      {{EngineVersion::kV2, true, true, true, false, "utf-16le"},
       {u16("A b"), std::string("\xE5\x65", 2)},
       {"A b", "\xE6\x97\xA5"},
       {u16("ab"), std::string("\xE5\x65", 2)}},
      {{EngineVersion::kV1, true, false, false, false, "utf-16le"}, {u16("A b")}, {"A b"}, {u16("A b")}},
  };
  for (const Case& c : cases) {
    DbInfoPtr db = make_info(c.db);
    KeyMatcher matcher(db);
    auto block = KeyBlock::parse(block_bytes(c.raw, c.db), info_for(c.raw.size(), 20), matcher);
    ASSERT_TRUE(block.has_value()) << block.error().describe();
    ASSERT_EQ((*block)->size(), c.raw.size());
    for (size_t i = 0; i < c.raw.size(); ++i) {
      KeyEntry e = *(*block)->entry_at(20 + static_cast<int64_t>(i), matcher);
      EXPECT_EQ(e.key_raw, c.raw[i]);
      EXPECT_EQ(e.key_text, c.texts[i]);
      EXPECT_EQ(e.key_norm, c.norms[i]);
      EXPECT_EQ(e.record_offset, 10 * i);
      EXPECT_EQ(e.entry_no, 20 + static_cast<int64_t>(i));
    }
    EXPECT_EQ((*block)->entry_at(19, matcher).error().describe(),
              "Invalid parameter: entry_no is out of range");
    EXPECT_FALSE((*block)->entry_at(20 + static_cast<int64_t>(c.raw.size()), matcher).has_value());
  }
}

TEST(KeyBlockTest, KeyWithoutTerminatorIsEmptyAndShortBlocksFail) {
  struct Case {
    bool utf16;
    std::string bytes;  // after one record offset of 8 bytes
    int64_t count;
    const char* outcome;  // key text of the last entry, or "eof"
  } cases[] = {
      {false, "abc", 1, ""},                       // runs to the end: empty key
      {false, std::string("abc\0", 4), 2, "eof"},  // no room for the second record offset
      {true, std::string("a\0b\0", 4), 1, ""},
      {true, std::string("a\0b", 3), 1, "eof"},  // ends on an odd byte inside the key
      {false, std::string("abc\0", 4), 0xFFFFFFF, "eof"},
  };
  for (const Case& c : cases) {
    DbOptions o;
    o.utf16 = c.utf16;
    o.encoding = c.utf16 ? "utf-16le" : "utf-8";
    KeyMatcher matcher(make_info(o));
    std::string bytes(8, '\0');
    bytes += c.bytes;
    auto block = KeyBlock::parse(bytes, info_for(c.count), matcher);
    if (std::string(c.outcome) == "eof") {
      ASSERT_FALSE(block.has_value()) << c.bytes;
      EXPECT_EQ(block.error().describe(), "IO error: failed to fill whole buffer");
    } else {
      ASSERT_TRUE(block.has_value()) << c.bytes;
      EXPECT_EQ((*block)->view(c.count - 1).key_text, c.outcome);
      EXPECT_EQ((*block)->view(c.count - 1).key_raw, "");
      // The empty key still points into the block (its offset is taken from it).
      EXPECT_NE((*block)->view(c.count - 1).key_raw.data(), nullptr);
    }
  }
}

// Parsing shares raw bytes for texts and normalised keys where it can; what comes out must
// always equal what decode_text and normalize_key make of the raw key.
TEST(KeyBlockTest, EntriesAgreeWithDecodeAndNormaliseForAnyBytes) {
  const DbOptions variants[] = {
      {EngineVersion::kV2, false, true, true, false, "utf-8"},
      {EngineVersion::kV2, false, false, false, false, "utf-8"},
      {EngineVersion::kV2, false, true, false, false, "gbk"},
      {EngineVersion::kV1, false, false, true, false, "big5"},
      {EngineVersion::kV2, true, true, true, false, "utf-16le"},
      {EngineVersion::kV2, true, false, true, true, "utf-16le"},
      {EngineVersion::kV3, false, false, false, false, "utf-8"},
  };
  const std::string alphabet = std::string("aZz09 -!~\x7F\x80\xA1\xC3\xA9\xE6\x97\xA5\xFF@") + '\x01';
  std::mt19937 rng(42);
  for (const DbOptions& o : variants) {
    SCOPED_TRACE(o.encoding + (o.fold ? " fold" : "") + (o.strip ? " strip" : ""));
    DbInfoPtr db = make_info(o);
    KeyMatcher matcher(db);
    std::vector<std::string> raw;
    for (int i = 0; i < 300; ++i) {
      std::string key;
      const size_t n = rng() % 9;
      for (size_t j = 0; j < n; ++j) {
        char c = alphabet[rng() % alphabet.size()];
        if (o.utf16) {
          key += c;
          key += (rng() % 4 == 0) ? '\x4E' : '\0';
        } else {
          key += c;
        }
      }
      raw.push_back(key);
    }
    // A byte-order mark overrides the encoding.
    raw.push_back("\xEF\xBB\xBF" "abc");
    raw.push_back(o.utf16 ? std::string("\xFF\xFE" "a\0", 4) : std::string("\xFF\xFE" "ab"));
    auto block = KeyBlock::parse(block_bytes(raw, o), info_for(raw.size()), matcher);
    ASSERT_TRUE(block.has_value()) << block.error().describe();
    // The keys-only form works each key out when asked, and must agree with the prepared one.
    auto keys_only = KeyBlock::parse(block_bytes(raw, o), info_for(raw.size()), matcher,
                                     KeyBlock::Form::kKeysOnly);
    ASSERT_TRUE(keys_only.has_value());
    ASSERT_FALSE((*keys_only)->prepared());
    auto prepared_later = KeyBlock::prepare(*keys_only, matcher);
    ASSERT_TRUE(prepared_later.has_value());
    std::string scratch;
    for (size_t i = 0; i < raw.size(); ++i) {
      KeyEntryView v = (*block)->view(i);
      ASSERT_EQ(v.key_raw, raw[i]);
      EXPECT_EQ(v.key_text, decode_text(raw[i], db->encoding)) << i;
      EXPECT_EQ(v.key_norm, *normalize_key(raw[i], *db)) << i;
      EXPECT_EQ(*(*keys_only)->entry(i, matcher), v.to_entry()) << i;
      EXPECT_EQ((*keys_only)->text_of(i, scratch), v.key_text) << i;
      EXPECT_EQ(*(*keys_only)->norm_of(i, matcher, scratch), v.key_norm) << i;
      EXPECT_EQ((*prepared_later)->view(i).to_entry(), v.to_entry()) << i;
    }
  }
}

// Engines 1 and 2 search blocks by their normalised keys, so a block is in order when those
// never decrease and stay within its index bounds, whatever the raw bytes' order.
TEST(KeyBlockTest, InOrderComparesNormalisedKeysAndTheIndexBounds) {
  struct Case {
    std::vector<std::string> keys;
    std::string first, last;  // the index record's bounds (normalised)
    bool in_order;
  } cases[] = {
      {{"Apple", "apple", "b-c", "bd"}, "apple", "bd", true},
      {{"a", "a", "a"}, "a", "a", true},
      {{"Z", "Zaire", "ZPG", "z"}, "z", "z", false},  // raw code points under case folding
      {{"a", "b"}, "a", "a", false},                  // past the last bound
      {{"a", "b"}, "b", "b", false},                  // before the first bound
      {{}, "", "", true},
  };
  DbOptions o;
  KeyMatcher matcher(make_info(o));
  for (const Case& c : cases) {
    KeyBlockInfo info = info_for(c.keys.size());
    info.first_key_norm = c.first;
    info.last_key_norm = c.last;
    for (KeyBlock::Form form : {KeyBlock::Form::kPrepared, KeyBlock::Form::kKeysOnly}) {
      auto block = KeyBlock::parse(block_bytes(c.keys, o), info, matcher, form);
      ASSERT_TRUE(block.has_value());
      EXPECT_EQ(*(*block)->in_order(matcher), c.in_order) << c.keys.size() << " " << c.first;
    }
  }
}

TEST(KeyBlockTest, SearchFindsTheFirstOfEqualKeysAndRetriesShorterKeys) {
  DbOptions o;
  KeyMatcher matcher(make_info(o));
  std::vector<std::string> keys = {"ant", "Apple", "apple", "apple!", "apply", "bee"};
  for (KeyBlock::Form form : {KeyBlock::Form::kPrepared, KeyBlock::Form::kKeysOnly}) {
  auto block = KeyBlock::parse(block_bytes(keys, o), info_for(keys.size()), matcher, form);
  ASSERT_TRUE(block.has_value());
  struct Case {
    const char* key;
    bool prefix, trim;
    int expected;
  } cases[] = {
      {"APPLE", false, false, 1}, {"apple!", false, false, 1}, {"appl", true, false, 1},
      {"appl", false, false, -1}, {"applez", false, true, 1},  {"applyz", false, true, 4},
      {"b", true, false, 5},      {"c", false, true, -1},      {"", true, true, -1},
      {"!", true, false, 0},
  };
  for (const Case& c : cases) {
    std::string norm = *matcher.prepare(c.key);
    Result<std::optional<size_t>> found = (*block)->search(matcher, c.key, norm, c.prefix, c.trim);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->has_value() ? static_cast<int>(**found) : -1, c.expected) << c.key;
  }
  }
}

}  // namespace
}  // namespace mdx

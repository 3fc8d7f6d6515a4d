#include "mdx/readers/zdb_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/fixtures/mdict_writer.h"
#include "tests/fixtures/round_trip_check.h"
#include "tests/fixtures/zdb_reader_fixture.h"

namespace mdx {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Fixtures ------------------------------------------------------------------------------------

using fixtures::Written;

class ZdbReaderTest : public fixtures::ZdbReaderFixture {
 protected:
  // Rewrites the checksum of an engine-2 key section header after it was patched.
  static void reseal_key_section(const Written& w) {
    std::string bytes = *fixtures::read_raw(w.path);
    const uint64_t at = w.layout.key_section_header.offset;
    const uint32_t sum = static_cast<uint32_t>(
        ::adler32(1, reinterpret_cast<const Bytef*>(bytes.data() + at), 40));
    patch_be(w.path, at + 40, sum, 4);
  }
};

// Round trips ---------------------------------------------------------------------------------

struct RoundTripCase {
  std::string name;
  int engine;
  std::string encoding;
  fixtures::BlockCoding key_index;
  fixtures::BlockCoding blocks;
  int encrypted = 0;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

std::vector<RoundTripCase> round_trip_cases() {
  std::vector<RoundTripCase> cases;
  const char* method_names[] = {"None", "Lzo", "Zlib", "Lzma", "Bzip2", "Lz4"};
  for (int engine : {1, 2}) {
    for (const char* encoding : {"UTF-8", "UTF-16LE"}) {
      const std::string enc = std::string(encoding) == "UTF-8" ? "Utf8" : "Utf16";
      for (int method = 0; method <= 5; ++method) {
        cases.push_back({"V" + std::to_string(engine) + enc + method_names[method], engine,
                         encoding, fixtures::compressed(method), fixtures::compressed(method)});
      }
      const std::string v = "V" + std::to_string(engine) + enc;
      cases.push_back({v + "XorBlocks", engine, encoding, fixtures::compressed(fixtures::kZlib),
                       fixtures::encrypted(fixtures::kZlib, fixtures::kSimpleXor)});
      cases.push_back({v + "Salsa20Blocks", engine, encoding,
                       fixtures::compressed(fixtures::kLz4),
                       fixtures::encrypted(fixtures::kLz4, fixtures::kSalsa20)});
    }
  }
  for (const char* encoding : {"UTF-8", "UTF-16LE"}) {
    const std::string enc = std::string(encoding) == "UTF-8" ? "Utf8" : "Utf16";
    cases.push_back({"V2" + enc + "ScrambledIndex", 2, encoding,
                     fixtures::compressed(fixtures::kZlib), fixtures::compressed(fixtures::kZlib),
                     2});
    cases.push_back({"V2" + enc + "ScrambledEncryptedIndex", 2, encoding,
                     fixtures::encrypted(fixtures::kLzo, fixtures::kSalsa20),
                     fixtures::compressed(fixtures::kBzip2), 3});
    cases.push_back({"V2" + enc + "Encrypted1NotScrambled", 2, encoding,
                     fixtures::encrypted(fixtures::kNoCompression, fixtures::kSimpleXor),
                     fixtures::compressed(fixtures::kLzma), 1});
  }
  return cases;
}

class ZdbRoundTripTest : public ZdbReaderTest,
                         public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(ZdbRoundTripTest, EveryEntryKeyAndRecordComesBack) {
  const RoundTripCase& c = GetParam();
  fixtures::DictDescription desc = description_of(fixtures::round_trip_entries(7), 9);
  desc.engine = c.engine;
  desc.encoding = c.encoding;
  desc.key_index = c.key_index;
  desc.key_blocks = c.blocks;
  desc.record_blocks = c.blocks;
  desc.record_block_size = 700;
  desc.encrypted = c.encrypted;
  Written w = write(desc);
  const fixtures::Layout& layout = w.layout;
  ASSERT_GT(layout.key_blocks.size(), 10u);
  ASSERT_GT(layout.record_blocks.size(), 10u);

  ZdbReader reader = open(w.path);
  EXPECT_EQ(reader.entry_count(), static_cast<int64_t>(layout.entries.size()));
  EXPECT_EQ(reader.info().record_data_size, layout.record_data_size);
  EXPECT_EQ(reader.key_block_index().block_count(), layout.key_blocks.size());
  EXPECT_EQ(reader.content_block_index().block_count(), layout.record_blocks.size());

  fixtures::expect_every_entry_round_trips(reader, desc, layout, /*check_norm=*/true);
}

INSTANTIATE_TEST_SUITE_P(AllCodings, ZdbRoundTripTest, ::testing::ValuesIn(round_trip_cases()),
                         [](const auto& info) { return info.param.name; });

// Finding keys --------------------------------------------------------------------------------

std::vector<fixtures::Entry> entries_of(std::initializer_list<const char*> keys) {
  std::vector<fixtures::Entry> entries;
  for (const char* key : keys) entries.emplace_back(key, std::string("<i>") + key + "</i>");
  return entries;
}

std::string found_key(ZdbReader& reader, std::string_view key, bool prefix, bool trim_retry,
                      bool exact) {
  Result<std::optional<KeyEntry>> found = reader.find(key, prefix, trim_retry, exact);
  if (!found) return "error: " + found.error().describe();
  return *found ? (*found)->key_text : "<none>";
}

// In a database that folds case and strips punctuation, Apple, apple and apple! share one
// normalised key; exact mode picks the one spelt as asked out of that run.
TEST_F(ZdbReaderTest, ExactFindPicksTheSpellingOfTheRun) {
  for (const char* encoding : {"UTF-8", "UTF-16LE"}) {
    SCOPED_TRACE(encoding);
    fixtures::DictDescription desc =
        description_of(entries_of({"aardvark", "Apple", "apple", "apple!", "apples", "banana"}), 2);
    desc.encoding = encoding;
    Written w = write(desc, std::string(encoding) + ".mdx");
    ZdbReader reader = open(w.path);
    const int64_t first = w.layout.entry_no("Apple");
    ASSERT_EQ(w.layout.entry_no("apple"), first + 1);
    ASSERT_EQ(w.layout.entry_no("apple!"), first + 2);

    struct Case {
      const char* key;
      bool exact;
      const char* expected;
    } cases[] = {
        {"apple", true, "apple"},   {"Apple", true, "Apple"},  {"apple!", true, "apple!"},
        {"APPLE", true, "Apple"},   {"apple", false, "Apple"}, {"a.p.p.l.e", false, "Apple"},
        {"apples", true, "apples"}, {"aardvark", true, "aardvark"},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(found_key(reader, c.key, false, false, c.exact), c.expected)
          << c.key << " exact=" << c.exact;
    }
    Result<std::optional<KeyEntry>> found = reader.find("apple!", false, false, true);
    ASSERT_TRUE(found.has_value() && found->has_value());
    EXPECT_EQ((*found)->entry_no, first + 2);
    EXPECT_EQ((*found)->key_raw, w.layout.entries[first + 2].key_raw);
  }
}

// Stored orders of other dictionary writers ---------------------------------------------------

struct OrderCase {
  const char* name;
  int engine;
  const char* encoding;
  fixtures::KeyOrder order;
  size_t per_block;
  bool strip;
  bool cjk;
};

std::vector<fixtures::Entry> ordered_test_entries(bool cjk) {
  const std::vector<std::string> latin = {
      "Z", "Z.", "ZPG", "Zaire", "Zurich", "z", "z.", "zany", "apple", "Apple",
      "\xC3\x84rger", "\xC3\xA4rgern", "\xC3\x80LA", "\xC3\xA0" "b", "\xC3\xA9" "clair",
      "\xC3\x89" "clair", "zoo"};
  const std::vector<std::string> han = {
      "\xE4\xB8\xAD\xE5\x9C\x8B", "\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\x80", "\xE4\xB9\x99",
      "\xE4\xBA\xBA", "\xE9\x98\xBF", "\xE6\x84\x9B", "\xE5\x95\x8A", "\xE4\xBA\xBA\xE6\xB0\x91",
      "a", "b", "Abc", "Zoo", "zoo"};
  std::vector<fixtures::Entry> entries;
  for (const std::string& key : cjk ? han : latin) entries.emplace_back(key, "<p>" + key + "</p>");
  const std::string target = cjk ? han[1] : latin[7];
  entries.emplace_back("see " + target, "@@@LINK=" + target);
  return entries;
}

TEST_F(ZdbReaderTest, KeysStoredInAnotherWritersOrderAreAllFound) {
  using fixtures::KeyOrder;
  const OrderCase cases[] = {
      {"code points, one block", 2, "UTF-8", KeyOrder::kCodePoints, 64, false, false},
      {"code points, stripped", 2, "UTF-8", KeyOrder::kCodePoints, 3, true, false},
      {"code points, engine 1", 1, "UTF-8", KeyOrder::kCodePoints, 2, false, false},
      {"lower case, UTF-8", 2, "UTF-8", KeyOrder::kLowerCaseCodePoints, 3, false, false},
      {"lower case, UTF-16LE", 2, "UTF-16LE", KeyOrder::kLowerCaseCodePoints, 3, false, true},
      {"lower case, UTF-16LE latin", 2, "UTF-16LE", KeyOrder::kLowerCaseCodePoints, 64, true,
       false},
      {"lower case, GBK", 2, "GBK", KeyOrder::kLowerCaseCodePoints, 2, false, true},
      {"lower case, Big5", 2, "Big5", KeyOrder::kLowerCaseCodePoints, 4, false, true},
      {"code points, Big5 one block", 1, "Big5", KeyOrder::kCodePoints, 64, false, true},
      {"sorted as compared", 2, "GBK", KeyOrder::kNormalized, 2, true, true},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::DictDescription desc = description_of(ordered_test_entries(c.cjk), c.per_block);
    desc.engine = c.engine;
    desc.encoding = c.encoding;
    desc.key_case_sensitive = false;
    desc.strip_key = c.strip;
    desc.key_order = c.order;
    Written w = write(desc, std::string(c.name) + ".mdx");
    const bool sorted_file = std::is_sorted(
        w.layout.entries.begin(), w.layout.entries.end(),
        [](const auto& a, const auto& b) { return a.key_norm < b.key_norm; });
    ASSERT_EQ(sorted_file, c.order == KeyOrder::kNormalized);

    ZdbReader reader = open(w.path);
    for (const fixtures::StoredEntry& stored : w.layout.entries) {
      SCOPED_TRACE(stored.key);
      for (bool prefix : {false, true}) {
        Result<std::optional<KeyEntry>> found = reader.find(stored.key, prefix, false, true);
        ASSERT_TRUE(found.has_value()) << found.error().describe();
        ASSERT_TRUE(found->has_value()) << "prefix=" << prefix;
        EXPECT_EQ((*found)->key_text, stored.key);
        EXPECT_EQ((*found)->entry_no, stored.entry_no);
      }
      Result<std::optional<KeyEntry>> any = reader.find(stored.key, false, false, false);
      ASSERT_TRUE(any.has_value() && any->has_value());
      EXPECT_EQ((*any)->key_norm, stored.key_norm);
    }
    // Case twins (z, Z, and with stripping z.) each find themselves in exact mode.
    if (!c.cjk) {
      for (const char* twin : {"z", "Z", "z.", "Z."}) {
        EXPECT_EQ(found_key(reader, twin, false, false, true), twin);
      }
    }
    const std::string target = c.cjk ? "\xE4\xB8\xAD\xE6\x96\x87" : "zany";
    Result<std::optional<KeyEntry>> link = reader.find("see " + target, false, false, true);
    ASSERT_TRUE(link.has_value() && link->has_value());
    EXPECT_EQ(*reader.read_record_text(**link, true), "<p>" + target + "</p>");
    EXPECT_EQ(found_key(reader, "zzz-absent", false, false, true), "<none>");
    EXPECT_EQ(found_key(reader, "zzz-absent", true, false, true), "<none>");
    EXPECT_EQ(reader.key_order(), c.order == KeyOrder::kNormalized
                                      ? ZdbReader::KeyOrder::kSorted
                                      : ZdbReader::KeyOrder::kUnsorted);
  }
}

// A sorted file pays for no check while its look-ups hit, and for one pass over its blocks at
// the first look-up that can have missed something.
TEST_F(ZdbReaderTest, SortedFilesAreCheckedOnlyWhenALookUpMisses) {
  Written w = write(description_of(entries_of({"aardvark", "apple", "applet", "apricot", "banana"}), 2));
  ZdbReader reader = open(w.path);
  EXPECT_EQ(found_key(reader, "apple", false, false, true), "apple");
  EXPECT_EQ(reader.key_order(), ZdbReader::KeyOrder::kUnknown);
  EXPECT_EQ(reader.key_blocks_decoded(), 1u);
  EXPECT_EQ(found_key(reader, "cherry", false, false, true), "<none>");
  EXPECT_EQ(reader.key_order(), ZdbReader::KeyOrder::kSorted);
  EXPECT_EQ(reader.key_blocks_decoded(), 3u);  // the two blocks not cached, once
  EXPECT_EQ(found_key(reader, "cherry", false, false, true), "<none>");
  EXPECT_EQ(reader.key_blocks_decoded(), 3u);
}

// Files of more than 1 MiB of keys in which one key stands 50 blocks away from its place, the
// bounds of every block still in order: the first look-up that misses checks the whole order
// once and finds the key through the sorted index.
TEST_F(ZdbReaderTest, AKeyStoredFarFromItsPlaceIsFoundInALargeFile) {
  constexpr size_t kPerBlock = 64;
  fixtures::GenerateOptions options;
  options.count = 90000;
  std::vector<fixtures::Entry> generated = fixtures::generate_entries(options);
  for (fixtures::Entry& e : generated) e.record = "<p>" + e.key + "</p>";
  fixtures::DictDescription desc = description_of(generated, kPerBlock);
  const Written sorted = write(desc, "sorted.mdx");
  const std::vector<fixtures::StoredEntry>& stored = sorted.layout.entries;

  struct Case {
    const char* name;
    int engine;
    size_t from_block, to_block;
  } cases[] = {
      {"50 blocks before its place", 2, 300, 250},
      {"50 blocks after its place", 2, 250, 300},
      {"engine 1, 50 blocks before its place", 1, 900, 850},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The stored order with one key taken from the middle of a block into the middle of another.
    std::vector<fixtures::Entry> entries;
    for (const fixtures::StoredEntry& e : stored) entries.emplace_back(e.key, "<p>" + e.key + "</p>");
    size_t from = c.from_block * kPerBlock + kPerBlock / 2;
    while (stored[from].key_norm == stored[from + 1].key_norm ||
           stored[from].key_norm == stored[from - 1].key_norm) {
      ++from;
    }
    const size_t to = c.to_block * kPerBlock + kPerBlock / 2;
    const fixtures::Entry moved = entries[from];
    entries.erase(entries.begin() + static_cast<ptrdiff_t>(from));
    entries.insert(entries.begin() + static_cast<ptrdiff_t>(to), moved);
    desc.engine = c.engine;
    desc.entries = std::move(entries);
    desc.keep_order = true;
    const Written w = write(desc, std::string(c.name) + ".mdx");

    uint64_t key_bytes = 0;
    for (const fixtures::BlockLayout& b : w.layout.key_blocks) key_bytes += b.decompressed_size;
    ASSERT_GT(key_bytes, uint64_t{1} << 20);
    const std::vector<fixtures::StoredEntry>& now = w.layout.entries;
    for (size_t b = 0; b < w.layout.key_blocks.size(); ++b) {
      const size_t first = b * kPerBlock;
      const size_t last = std::min(first + kPerBlock, now.size()) - 1;
      ASSERT_LE(now[first].key_norm, now[last].key_norm) << b;
      if (last + 1 < now.size()) ASSERT_LE(now[last].key_norm, now[last + 1].key_norm) << b;
    }
    ASSERT_EQ(now[to].key, moved.key);

    ZdbReader reader = open(w.path);
    Result<std::optional<KeyEntry>> found = reader.find(moved.key, false, false, true);
    ASSERT_TRUE(found.has_value()) << found.error().describe();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->entry_no, static_cast<int64_t>(to));
    EXPECT_EQ(*reader.read_record_text(**found, true), "<p>" + moved.key + "</p>");
    EXPECT_EQ(reader.key_order(), ZdbReader::KeyOrder::kUnsorted);
    // The keys around both places are found as before, and an absent one still misses.
    for (size_t i : {to - 1, to + 1, from - 1, from, from + 1}) {
      EXPECT_EQ(found_key(reader, now[i].key, false, false, true), now[i].key) << i;
    }
    EXPECT_EQ(found_key(reader, moved.key + "~absent", false, false, true), "<none>");
  }
}

TEST_F(ZdbReaderTest, FindEdgeCases) {
  Written w = write(description_of(entries_of({"aardvark", "apple", "applet", "apricot", "banana"}), 2));
  // Blocks: [aardvark apple] [applet apricot] [banana].
  ASSERT_EQ(w.layout.key_blocks.size(), 3u);
  ZdbReader reader = open(w.path);
  struct Case {
    const char* key;
    bool prefix, trim_retry;
    const char* expected;
  } cases[] = {
      {"", false, false, "<none>"},
      {"", false, true, "<none>"},
      {"", true, true, "<none>"},
      {"cherry", false, false, "<none>"},
      {"app", true, false, "apple"},
      {"apr", true, false, "apricot"},
      {"ban", true, false, "banana"},
      // A key that normalises to nothing matches every key in prefix mode.
      {"!?", true, false, "aardvark"},
      {"!?", false, false, "<none>"},
      // applez falls inside the second block, which does not hold apple.
      {"applez", false, false, "<none>"},
      {"applez", false, true, "<none>"},
      // bananas lies past every block: the shortened key is looked for among all blocks.
      {"bananas", false, true, "banana"},
      {"bananas", false, false, "<none>"},
      {"apricots", false, true, "apricot"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(found_key(reader, c.key, c.prefix, c.trim_retry, true), c.expected)
        << "'" << c.key << "' prefix=" << c.prefix << " trim=" << c.trim_retry;
  }
}

TEST_F(ZdbReaderTest, TrimRetryWithinTheBlockThatHoldsTheKey) {
  // Blocks: [aardvark apple apply] [banana]: applez lies inside the first block's range.
  Written w = write(description_of(entries_of({"aardvark", "apple", "apply", "banana"}), 3));
  ZdbReader reader = open(w.path);
  EXPECT_EQ(found_key(reader, "applez", false, true, true), "apple");
  EXPECT_EQ(found_key(reader, "applez", false, false, true), "<none>");
  // Trimming drops whole characters: "appleé" becomes "apple", not a broken sequence.
  EXPECT_EQ(found_key(reader, "apple\xC3\xA9", false, true, true), "apple");
}

TEST_F(ZdbReaderTest, EmptyDatabaseOpensAndFindsNothing) {
  for (int engine : {1, 2}) {
    fixtures::DictDescription desc = description_of({});
    desc.engine = engine;
    Written w = write(desc, "empty" + std::to_string(engine) + ".mdx");
    ZdbReader reader = open(w.path);
    EXPECT_EQ(reader.entry_count(), 0);
    EXPECT_EQ(reader.key_block_index().block_count(), 0u);
    EXPECT_EQ(reader.content_block_index().block_count(), 0u);
    EXPECT_EQ(reader.info().record_data_size, 0u);
    EXPECT_EQ(found_key(reader, "a", true, true, true), "<none>");
    EXPECT_TRUE(reader.list_entries(0, 10)->empty());
    EXPECT_EQ(reader.entry_by_index(0).error().describe(), "Invalid parameter: Index out of range");
  }
}

// Entries by number ---------------------------------------------------------------------------

TEST_F(ZdbReaderTest, EntriesByNumberAndRuns) {
  Written w = write(description_of(entries_of({"a", "b", "c", "d", "e", "f", "g"}), 3));
  ZdbReader reader = open(w.path);
  auto keys = [&](int64_t start, int64_t count) {
    Result<std::vector<KeyEntry>> list = reader.list_entries(start, count);
    if (!list) return "error: " + list.error().describe();
    std::string out;
    for (const KeyEntry& e : *list) out += e.key_text;
    return out;
  };
  EXPECT_EQ(keys(0, 7), "abcdefg");
  EXPECT_EQ(keys(2, 3), "cde");
  EXPECT_EQ(keys(5, 1000), "fg");
  EXPECT_EQ(keys(0, std::numeric_limits<int64_t>::max()), "abcdefg");
  EXPECT_EQ(keys(7, 1), "");
  EXPECT_EQ(keys(3, 0), "");
  EXPECT_EQ(keys(3, -1), "");
  EXPECT_EQ(keys(-1, 2), "error: Invalid parameter: Index out of range");
  EXPECT_EQ(keys(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()),
            "error: Invalid parameter: Index out of range");

  for (int64_t bad : {int64_t{7}, int64_t{-1}, std::numeric_limits<int64_t>::max()}) {
    Result<KeyEntry> entry = reader.entry_by_index(bad);
    ASSERT_FALSE(entry.has_value()) << bad;
    EXPECT_EQ(entry.error().describe(), "Invalid parameter: Index out of range");
  }
  EXPECT_EQ(reader.entry_by_index(4)->key_text, "e");
}

TEST_F(ZdbReaderTest, KeyBlockCacheEvictsInDecodeOrder) {
  std::vector<fixtures::Entry> entries;
  for (char c = 'a'; c <= 'f'; ++c) entries.emplace_back(std::string(1, c), "r");
  Written w = write(description_of(entries, 1));  // one entry per key block
  ZdbReader reader = open(w.path);
  for (int64_t i = 0; i < 4; ++i) ASSERT_TRUE(reader.entry_by_index(i).has_value());
  EXPECT_EQ(reader.key_blocks_decoded(), 4u);
  ASSERT_TRUE(reader.entry_by_index(0).has_value());  // a hit, which must not protect block 0
  EXPECT_EQ(reader.key_blocks_decoded(), 4u);
  ASSERT_TRUE(reader.entry_by_index(4).has_value());
  EXPECT_EQ(reader.key_blocks_decoded(), 5u);
  ASSERT_TRUE(reader.entry_by_index(0).has_value());
  EXPECT_EQ(reader.key_blocks_decoded(), 6u);

  reader.clear_caches();
  EXPECT_TRUE(reader.key_block_cache().empty());
  EXPECT_TRUE(reader.content_block_cache().empty());
  ASSERT_TRUE(reader.entry_by_index(0).has_value());
  EXPECT_EQ(reader.key_blocks_decoded(), 7u);
}

// A large dictionary opens by its indexes alone, and a full listing decodes each key block
// exactly once, in one call or in the headword scan's runs of 4,096.
TEST_F(ZdbReaderTest, LargeDictionaryDecodesBlocksLazilyAndOnce) {
  fixtures::GenerateOptions options;
  options.count = 200000;
  options.min_record_bytes = 4;
  options.max_record_bytes = 12;
  fixtures::DictDescription desc = description_of(fixtures::generate_entries(options), 500);
  desc.key_index = fixtures::compressed(fixtures::kLz4);
  desc.key_blocks = fixtures::compressed(fixtures::kLz4);
  desc.record_blocks = fixtures::compressed(fixtures::kLz4);
  Written w = write(desc);
  const uint64_t key_blocks = w.layout.key_blocks.size();
  ASSERT_EQ(key_blocks, 400u);

  ZdbReader reader = open(w.path);
  EXPECT_EQ(reader.entry_count(), 200000);
  EXPECT_EQ(reader.key_blocks_decoded(), 0u);
  EXPECT_EQ(reader.record_blocks_decoded(), 0u);

  Result<std::vector<KeyEntry>> all = reader.list_entries(0, reader.entry_count());
  ASSERT_TRUE(all.has_value()) << all.error().describe();
  ASSERT_EQ(all->size(), 200000u);
  EXPECT_EQ(all->back().key_text, w.layout.entries.back().key);
  EXPECT_EQ(reader.key_blocks_decoded(), key_blocks);
  EXPECT_EQ(reader.record_blocks_decoded(), 0u);

  reader.clear_caches();
  int64_t listed = 0;
  for (int64_t start = 0; start < reader.entry_count(); start += 4096) {
    Result<std::vector<KeyEntry>> run = reader.list_entries(start, 4096);
    ASSERT_TRUE(run.has_value());
    for (const KeyEntry& e : *run) ASSERT_EQ(e.entry_no, listed++);
  }
  EXPECT_EQ(listed, 200000);
  EXPECT_EQ(reader.key_blocks_decoded(), 2 * key_blocks);

  const fixtures::StoredEntry& middle = w.layout.entries[123456];
  Result<std::optional<KeyEntry>> found = reader.find(middle.key, false, false, true);
  ASSERT_TRUE(found.has_value() && found->has_value());
  EXPECT_EQ((*found)->entry_no, 123456);

  // The first miss reads every key block once to check the order, and fills no cache with
  // them; the misses after it read no more than their own block.
  EXPECT_EQ(reader.key_order(), ZdbReader::KeyOrder::kUnknown);
  reader.clear_caches();
  const uint64_t before = reader.key_blocks_decoded();
  EXPECT_EQ(found_key(reader, middle.key + "zz~absent", false, false, true), "<none>");
  EXPECT_EQ(reader.key_blocks_decoded(), before + key_blocks);
  EXPECT_EQ(reader.key_block_cache().size(), 1u);
  EXPECT_EQ(reader.key_order(), ZdbReader::KeyOrder::kSorted);
  const fixtures::StoredEntry& early = w.layout.entries[1234];
  EXPECT_EQ(found_key(reader, early.key + "zz~absent", false, false, true), "<none>");
  EXPECT_LE(reader.key_blocks_decoded(), before + key_blocks + 1);
}

// Records and links ---------------------------------------------------------------------------

TEST_F(ZdbReaderTest, RecordBoundaries) {
  fixtures::DictDescription desc = description_of({{"a", "first"},
                                     {"b", ""},
                                     {"c", "@@@LINK"},
                                     {"d", "see @@@LINK=a"},
                                     {"e", "last record"}},
                                    2);
  desc.record_block_size = 6;
  Written w = write(desc);
  ZdbReader reader = open(w.path);
  auto record = [&](const char* key) {
    KeyEntry entry = *reader.entry_by_index(w.layout.entry_no(key));
    Result<std::string> text = reader.read_record_text(entry, true);
    return text ? *text : "error: " + text.error().describe();
  };
  EXPECT_EQ(record("a"), "first");
  EXPECT_EQ(record("b"), "");
  EXPECT_EQ(record("c"), "@@@LINK");
  EXPECT_EQ(record("d"), "see @@@LINK=a");
  EXPECT_EQ(record("e"), "last record");
  EXPECT_EQ(*reader.record_length(4), 11u);
}

TEST_F(ZdbReaderTest, LinksAreFollowed) {
  fixtures::DictDescription desc = description_of({{"colour", "@@@LINK=color\r\n"},
                                     {"color", "<b>color</b>"},
                                     {"hue", "@@@LINK=colour"},
                                     {"shade", "@@@LINK= color"}});
  for (const char* encoding : {"UTF-8", "UTF-16LE"}) {
    SCOPED_TRACE(encoding);
    desc.encoding = encoding;
    Written w = write(desc, std::string(encoding) + ".mdx");
    ZdbReader reader = open(w.path);
    KeyEntry hue = *reader.entry_by_index(w.layout.entry_no("hue"));
    EXPECT_EQ(*reader.read_record_text(hue, true), "<b>color</b>");
    EXPECT_EQ(*reader.read_record_text(hue, false), "@@@LINK=colour");
    KeyEntry resolved = *reader.resolve_links(hue);
    EXPECT_EQ(resolved.key_text, "color");
    EXPECT_EQ(resolved.entry_no, w.layout.entry_no("color"));
    // Leading white space belongs to the target; the stripping database drops it on look-up.
    KeyEntry shade = *reader.entry_by_index(w.layout.entry_no("shade"));
    EXPECT_EQ(reader.resolve_links(shade)->key_text, "color");
    KeyEntry color = *reader.entry_by_index(w.layout.entry_no("color"));
    EXPECT_EQ(*reader.resolve_links(color), color);
    Result<std::string> bytes = reader.read_record_bytes(hue, true);
    EXPECT_EQ(*bytes, std::string(encoding) == "UTF-8"
                          ? "<b>color</b>"
                          : fixtures::encode_text("<b>color</b>", fixtures::TextEncoding::kUtf16Le));
  }
}

TEST_F(ZdbReaderTest, BadLinksFail) {
  Written w = write(description_of({{"alpha", "@@@LINK=beta"},
                             {"beta", "@@@LINK=alpha\n"},
                             {"self", "@@@LINK=self"},
                             {"nowhere", "@@@LINK=missing"},
                             {"blank", "@@@LINK="},
                             {"long", "@@@LINK=" + std::string(5000, 'x')},
                             {"loop", "@@@LINK=alpha"}}));
  ZdbReader reader = open(w.path);
  auto error = [&](const char* key) {
    KeyEntry entry = *reader.entry_by_index(w.layout.entry_no(key));
    Result<std::string> text = reader.read_record_text(entry, true);
    return text ? "ok: " + *text : text.error().describe();
  };
  const std::string a = std::to_string(w.layout.entry_no("alpha"));
  const std::string b = std::to_string(w.layout.entry_no("beta"));
  const std::string l = std::to_string(w.layout.entry_no("loop"));
  EXPECT_EQ(error("alpha"), "Invalid data format: Cyclic link detected, entry links:\n" + a +
                                ": alpha\n" + b + ": beta\n" + a + ": alpha\n");
  // The visited set is listed in ascending entry number.
  EXPECT_EQ(error("loop"), "Invalid data format: Cyclic link detected, entry links:\n" + a +
                               ": alpha\n" + b + ": beta\n" + l + ": loop\n" + a + ": alpha\n");
  EXPECT_EQ(error("self"), "Invalid data format: Link to self, entry:self, target:self");
  EXPECT_EQ(error("nowhere"), "Invalid data format: Can't resolve link target: missing");
  EXPECT_EQ(error("blank"), "Invalid data format: Can't resolve link target: ");
  // A record's text is quoted only in part.
  EXPECT_EQ(error("long"), "Invalid data format: Can't resolve link target: " + std::string(100, 'x') + "…" +
                               std::string(100, 'x'));
}

// Bad input -----------------------------------------------------------------------------------

TEST_F(ZdbReaderTest, KeySectionChecksumIsCheckedBeforeTheIndex) {
  Written w = write(description_of(entries_of({"a", "b"})));
  std::string bytes = *fixtures::read_raw(w.path);
  const uint64_t at = w.layout.key_section_header.offset;
  const uint32_t stored = static_cast<uint32_t>(
      (static_cast<unsigned char>(bytes[at + 40]) << 24) |
      (static_cast<unsigned char>(bytes[at + 41]) << 16) |
      (static_cast<unsigned char>(bytes[at + 42]) << 8) | static_cast<unsigned char>(bytes[at + 43]));
  // Damage the index as well: the checksum must fail first.
  ASSERT_TRUE(fixtures::xor_byte(w.path, at + 7, 0x01).has_value());
  ASSERT_TRUE(fixtures::xor_byte(w.path, w.layout.key_index.offset + 9).has_value());
  bytes = *fixtures::read_raw(w.path);
  const uint32_t computed = static_cast<uint32_t>(
      ::adler32(1, reinterpret_cast<const Bytef*>(bytes.data() + at), 40));
  EXPECT_EQ(open_error(w.path), MdxError::crc_mismatch(stored, computed));
}

TEST_F(ZdbReaderTest, EntryCountMismatchBetweenHeaderAndIndex) {
  for (int engine : {1, 2}) {
    fixtures::DictDescription desc = description_of(entries_of({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}), 4);
    desc.engine = engine;
    Written w = write(desc, "m" + std::to_string(engine) + ".mdx");
    const int width = engine == 1 ? 4 : 8;
    patch_be(w.path, w.layout.key_section_header.offset + width, 11, width);
    if (engine == 2) reseal_key_section(w);
    EXPECT_EQ(open_error(w.path).describe(),
              "Invalid data format: Total key count 10 does not match record count 11");
  }
}

// The record section's own count is the one the reader reports.
TEST_F(ZdbReaderTest, RecordSectionCountIsTheEntryCount) {
  fixtures::DictDescription desc = description_of(entries_of({"a", "b", "c"}));
  desc.engine = 1;
  Written w = write(desc);
  patch_be(w.path, w.layout.record_section_header.offset + 4, 5, 4);
  ZdbReader reader = open(w.path);
  EXPECT_EQ(reader.entry_count(), 5);
  EXPECT_EQ(reader.list_entries(3, 2).error().describe(), "Invalid parameter: Index out of range");
}

TEST_F(ZdbReaderTest, CountsTheFileCannotHoldFailWithoutHugeAllocations) {
  fixtures::DictDescription desc = description_of(entries_of({"a", "b", "c"}));
  desc.engine = 1;
  desc.key_index = fixtures::plain();
  const std::string eof = "IO error: failed to fill whole buffer";
  // A size read from the file that the file cannot hold names the part it sizes; a count that
  // an index in memory cannot hold is no read of the file.
  auto cut_at = [&](const Written& w, const char* part) {
    return eof + ": the file ends after " + std::to_string(w.layout.file_size) + " bytes, " +
           part + " (";
  };
  struct Patch {
    const char* what;
    uint64_t (*offset)(const fixtures::Layout&);
    uint64_t value;
    const char* names;  // null: the plain error
  } patches[] = {
      {"key block count", [](const fixtures::Layout& l) { return l.key_section_header.offset; },
       0xFFFFFFFF, nullptr},
      {"key index size", [](const fixtures::Layout& l) { return l.key_section_header.offset + 8; },
       0xFFFFFFF0, "inside the key-block index"},
      {"key blocks size",
       [](const fixtures::Layout& l) { return l.key_section_header.offset + 12; }, 0xFFFFFFF0,
       "before the record section header"},
      {"record block count",
       [](const fixtures::Layout& l) { return l.record_section_header.offset; }, 0xFFFFFFFF,
       nullptr},
      {"record index size",
       [](const fixtures::Layout& l) { return l.record_section_header.offset + 8; }, 0xFFFFFFF0,
       "inside the record-block index"},
  };
  for (const Patch& p : patches) {
    SCOPED_TRACE(p.what);
    Written w = write(desc);
    patch_be(w.path, p.offset(w.layout), p.value, 4);
    if (p.names == nullptr) {
      EXPECT_EQ(open_error(w.path).describe(), eof);
    } else {
      EXPECT_THAT(open_error(w.path).describe(), StartsWith(cut_at(w, p.names)));
    }
  }

  // Engine 2 sizes are 64 bits wide.
  desc.engine = 2;
  Written w2 = write(desc, "v2.mdx");
  patch_be(w2.path, w2.layout.record_section_header.offset + 16, ~uint64_t{0} - 5, 8);
  EXPECT_THAT(open_error(w2.path).describe(), StartsWith(cut_at(w2, "inside the record-block index")));
  Written w3 = write(desc, "v3.mdx");
  patch_be(w3.path, w3.layout.record_section_header.offset + 8, uint64_t{1} << 63, 8);
  EXPECT_EQ(open_error(w3.path).kind(), MdxErrorKind::kInvalidDataFormat);
}

// A key block whose index promises more entries than it holds fails at the first missing one.
TEST_F(ZdbReaderTest, KeyBlockShorterThanItsEntryCount) {
  fixtures::DictDescription desc = description_of(entries_of({"a", "b", "c"}));
  desc.engine = 1;
  desc.key_index = fixtures::plain();
  for (uint64_t count : {uint64_t{4}, uint64_t{0xFFFFFFF0}}) {
    Written w = write(desc);
    patch_be(w.path, w.layout.key_index.offset, count, 4);              // the block's count
    patch_be(w.path, w.layout.key_section_header.offset + 4, count, 4);  // and the total
    ZdbReader reader = open(w.path);
    Result<KeyEntry> entry = reader.entry_by_index(0);
    ASSERT_FALSE(entry.has_value());
    EXPECT_EQ(entry.error().describe(), "IO error: failed to fill whole buffer");
    EXPECT_TRUE(reader.key_block_cache().empty());
  }
}

TEST_F(ZdbReaderTest, TruncatedFilesFailToOpenWithEof) {
  for (int engine : {1, 2}) {
    fixtures::DictDescription desc = description_of(entries_of({"a", "b", "c", "d"}), 2);
    desc.engine = engine;
    Written w = write(desc, "t" + std::to_string(engine) + ".mdx");
    const std::string full = *fixtures::read_raw(w.path);
    // Every cut, the record blocks included, is refused by the open, saying where the file ends.
    for (uint64_t size = w.layout.header.end(); size < full.size(); ++size) {
      ASSERT_TRUE(fixtures::write_raw(w.path, std::string_view(full).substr(0, size)).has_value());
      EXPECT_THAT(open_error(w.path).describe(),
                  StartsWith("IO error: failed to fill whole buffer: the file ends after " +
                             std::to_string(size) + " bytes, "))
          << size;
    }
  }
  // A file cut while it is open fails the reads that meet its end, naming the block. The block
  // is larger than the read buffer, so the cut part is read from the file.
  fixtures::DictDescription desc = description_of({{"a", std::string(20000, 'a')}, {"b", "b"}});
  desc.record_blocks = fixtures::plain();
  Written w = write(desc, "cut-while-open.mdx");
  ZdbReader reader = open(w.path);
  const fixtures::Span block = w.layout.record_blocks.front().span;
  const uint64_t cut = block.offset + 3 * BufferedFileReader::kBufferSize / 2;
  ASSERT_LT(cut, block.end());
  ASSERT_TRUE(fixtures::truncate_file(w.path, cut).has_value());
  Result<std::string> record = reader.read_record_bytes(*reader.entry_by_index(0), false);
  ASSERT_FALSE(record.has_value());
  EXPECT_TRUE(record.error().is_unexpected_eof());
  EXPECT_EQ(record.error().describe(),
            "IO error: failed to fill whole buffer: the file ends after " + std::to_string(cut) +
                " bytes, inside record block 1 of " + std::to_string(w.layout.record_blocks.size()) +
                " (" + std::to_string(block.size) + " bytes at offset " +
                std::to_string(block.offset) + ")");
  EXPECT_TRUE(reader.content_block_cache().empty());
}

// Any single damaged byte gives errors or wrong answers, never a crash, a hang or a huge
// allocation (run under the sanitizers in CI).
TEST_F(ZdbReaderTest, DamagedBytesNeverCrash) {
  for (int engine : {1, 2}) {
    for (const char* encoding : {"UTF-8", "UTF-16LE"}) {
      fixtures::DictDescription desc = description_of({{"alpha", "@@@LINK=beta"},
                                         {"beta", "<b>beta</b>"},
                                         {"gamma", "@@@LINK=gamma"},
                                         {"delta", "@@@LINK=alpha"},
                                         {"epsilon", "e"}},
                                        2);
      desc.engine = engine;
      desc.encoding = encoding;
      desc.encrypted = engine == 2 ? 2 : 0;
      desc.key_index = fixtures::compressed(fixtures::kNoCompression);
      desc.key_blocks = fixtures::compressed(fixtures::kNoCompression);
      desc.record_blocks = fixtures::compressed(fixtures::kNoCompression);
      desc.record_block_size = 20;
      Written w = write(desc, "damaged.mdx");
      fixtures::read_every_damaged_copy(w.path, w.layout.header.end());
    }
  }
}

// Prefix visits ------------------------------------------------------------------------------

// The key texts a prefix visit hands out that begin with the prefix, ASCII capitals folded.
std::vector<std::string> prefix_hits(ZdbReader& db, const std::string& prefix) {
  std::vector<std::string> hits;
  const std::vector<std::string> prefixes = {prefix};
  Result<void> run = db.for_each_entry_with_prefix(prefixes, [&](const KeyEntryView& entry) {
    if (ascii_lowercase(entry.key_text.substr(0, prefix.size())) == ascii_lowercase(prefix)) {
      hits.emplace_back(entry.key_text);
    }
    return true;
  });
  EXPECT_TRUE(run.has_value());
  return hits;
}

// Bounds learnt by one reader serve another reader of the same file, which then reads only the
// blocks they admit; a file written anew under the same name, size and time (another key in a
// block) is learnt anew.
TEST_F(ZdbReaderTest, LearntBoundsServeTheReadersOfTheSameFileOnly) {
  fixtures::DictDescription desc;
  desc.key_block_entries = 4;
  desc.key_blocks = fixtures::compressed(0);  // stored: one key for another keeps every size
  for (const char* key : {"aa", "ab", "ac", "ad", "ba", "bb", "bc", "bd", "ca", "cb", "cc", "cd"}) {
    desc.entries.emplace_back(key, "x");
  }
  Written w = write(desc);
  ZdbReader first = open(w.path);
  EXPECT_EQ(prefix_hits(first, "b"), (std::vector<std::string>{"ba", "bb", "bc", "bd"}));
  EXPECT_EQ(first.key_blocks_decoded(), 3u);  // every block, learning them

  ZdbReader second = open(w.path);
  EXPECT_EQ(prefix_hits(second, "C"), (std::vector<std::string>{"ca", "cb", "cc", "cd"}));
  EXPECT_EQ(second.key_blocks_decoded(), 1u);

  // "cb" becomes "zz": the same sizes, the same index records (first and last keys), the
  // same time.
  const std::filesystem::file_time_type time = std::filesystem::last_write_time(w.path);
  fixtures::DictDescription changed = desc;
  changed.keep_order = true;
  changed.entries.clear();
  for (const char* key : {"aa", "ab", "ac", "ad", "ba", "bb", "bc", "bd", "ca", "zz", "cc", "cd"}) {
    changed.entries.emplace_back(key, "x");
  }
  ASSERT_TRUE(fixtures::write_mdx(w.path + ".new", changed).has_value());
  ASSERT_EQ(std::filesystem::file_size(w.path + ".new"), std::filesystem::file_size(w.path));
  std::filesystem::rename(w.path + ".new", w.path);
  std::filesystem::last_write_time(w.path, time);
  ZdbReader third = open(w.path);
  EXPECT_EQ(prefix_hits(third, "z"), (std::vector<std::string>{"zz"}));
}

}  // namespace
}  // namespace mdx

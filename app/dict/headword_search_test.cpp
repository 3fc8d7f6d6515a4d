#include "app/dict/headword_search.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dict/reader_cache.h"
#include "tests/fixtures/mdict_writer.h"
#include "tests/fixtures/temp_dir.h"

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

// The key texts of the range cases: case and punctuation variants that the key rules fold or
// strip (so the stored order and the prefix test's order disagree), accented and non-Latin
// words, a run of one prefix as long as a whole block, and generated words around them.
std::vector<std::string> range_keys() {
  std::vector<std::string> keys = {
      "a",      "A",       "a-b",     "A.B",     "ab",     "Ab",     "abc",    "ABD",    "a b",
      "abé",    "Äb",      "äb",      "éclair",  "Éclair", "st",     "St.",    "stone",  "STONE",
      "st-ive", "s",       "Zeta",    "zeta",    "zz",     "~tilde", "!bang",  "1st",    "说话",
      "説話",   "說明",    "话",      "Ωmega",   "ωmega",  "мир",    "Мир",    "qqa",    "qqb",
      "qqc",    "qqd",     "qqe",     "qqf",     "qqg",    "qqh",
  };
  fixtures::GenerateOptions options;
  options.count = 400;
  options.seed = 7;
  for (fixtures::Entry& entry : fixtures::generate_entries(options)) keys.push_back(entry.key);
  return keys;
}

// The hits of a test of every entry in entry order, as a scan of every key block gives them.
std::vector<HeadwordHit> full_scan(const HeadwordMatcher& matcher, const std::string& path) {
  std::vector<HeadwordHit> hits;
  TextResult<std::unique_ptr<mdx::MdxReader>> reader = open_dict_reader(path);
  EXPECT_TRUE(reader.has_value()) << path;
  if (!reader.has_value()) return hits;
  mdx::ZdbReader& db = (*reader)->db();
  mdx::Result<void> run = db.for_each_entry(0, db.entry_count(), [&](const mdx::KeyEntryView& entry) {
    if (matcher.matches(entry.key_text)) hits.push_back({std::string(entry.key_text), static_cast<uint64_t>(entry.entry_no)});
    return true;
  });
  EXPECT_TRUE(run.has_value()) << path;
  return hits;
}

class RangeScanTest : public testing::Test {
 protected:
  std::shared_ptr<AppState> make_state() {
    return std::make_shared<AppState>(dir_.path(), AppConfig{}, VariantTable{}, dir_.file("quillory.log"));
  }

  fixtures::TempDir dir_;
};

// Every key rule, encoding and engine, stored orders that disagree with the header and keys out
// of place: reading only the blocks the bounds admit gives what a test of every entry gives, on
// the reader's first scan (which reads every block) and on the ones after it.
TEST_F(RangeScanTest, GivesTheFullScansHitsOnEveryKindOfFile) {
  struct Case {
    const char* name;
    int engine = 2;
    const char* encoding = "UTF-8";
    std::optional<bool> case_sensitive;
    std::optional<bool> strip;
    fixtures::KeyOrder order = fixtures::KeyOrder::kNormalized;
    bool keep_order = false;  // the keys as range_keys() gives them, one block out of order
    bool move_one_far = false;
    size_t block_entries = 8;
  };
  const Case cases[] = {
      {"engine 2, default rule"},
      {"engine 2, case sensitive", 2, "UTF-8", true},
      {"engine 2, case sensitive, not stripped", 2, "UTF-8", true, false},
      {"engine 2, folded, not stripped", 2, "UTF-8", false, false},
      {"engine 1", 1},
      {"engine 1, case sensitive", 1, "UTF-8", true},
      {"engine 2, UTF-16LE", 2, "UTF-16LE"},
      {"engine 2, UTF-16LE, case sensitive", 2, "UTF-16LE", true},
      {"engine 2, GBK", 2, "GBK"},
      {"engine 2, Big5", 2, "BIG5"},
      {"engine 3", 3},
      {"engine 3, case ranked apart", 3, "UTF-8", true},
      {"engine 3, not stripped", 3, "UTF-8", false, false},
      {"stored by code points under a folding header", 2, "UTF-8", {}, {}, fixtures::KeyOrder::kCodePoints},
      {"stored lower-cased", 2, "UTF-8", {}, {}, fixtures::KeyOrder::kLowerCaseCodePoints},
      {"local disorder", 2, "UTF-8", {}, {}, fixtures::KeyOrder::kNormalized, true},
      {"a key moved far", 2, "UTF-8", {}, {}, fixtures::KeyOrder::kNormalized, false, true},
      {"one entry a block", 2, "UTF-8", {}, {}, fixtures::KeyOrder::kNormalized, false, false, 1},
      {"one block", 2, "UTF-8", {}, {}, fixtures::KeyOrder::kNormalized, false, false, 1000},
  };
  // Words, two letters and one, case and punctuation the rules fold or strip, a prefix no key
  // has between keys, one past the last key and one before the first, non-ASCII, a prefix a
  // whole block of keys shares, a blank, and one longer than the bounds keep.
  const std::vector<std::string> keywords = {
      "stone", "st", "s", "ST", "a-", "A.", "ab", "aB", "a ", "abq", "zzz", "~", "\x7f", "!", "",
      "é", "É", "ä", "说", "мир", "ω", "qq", "Q", "1", " ", "abcdefghijklmnopqrstuvwxyz0123456789",
  };
  const VariantTable variants = {{"说", {"説說"}}, {"话", {"話"}}};
  std::vector<HeadwordMatcher> matchers;
  for (const std::string& keyword : keywords) matchers.push_back(build_variant_matcher(keyword, {}));
  for (const char* keyword : {"说话", "说", "話"}) matchers.push_back(build_variant_matcher(keyword, variants));
  ASSERT_TRUE(matchers[matchers.size() - 3].regex.has_value());

  std::vector<std::string> keys = range_keys();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::DictDescription desc;
    desc.engine = c.engine;
    desc.encoding = c.encoding;
    desc.key_case_sensitive = c.case_sensitive;
    desc.strip_key = c.strip;
    desc.key_order = c.order;
    desc.key_block_entries = c.block_entries;
    if (c.keep_order || c.move_one_far) {
      // Stored as given under a rule that compares raw bytes, so the sorted part is in order.
      desc.key_case_sensitive = true;
      desc.strip_key = false;
      std::vector<std::string> sorted = keys;
      std::sort(sorted.begin(), sorted.end());
      if (c.keep_order) std::reverse(sorted.begin() + 16, sorted.begin() + 24);  // one block backwards
      if (c.move_one_far) {
        // "stone" from its place into the second block, its bounds still in order.
        auto at = std::find(sorted.begin(), sorted.end(), "stone");
        ASSERT_NE(at, sorted.end());
        sorted.erase(at);
        sorted.insert(sorted.begin() + 12, "stone");
      }
      desc.keep_order = true;
      for (const std::string& key : sorted) desc.entries.emplace_back(key, "<p>" + key + "</p>");
    } else {
      for (const std::string& key : keys) desc.entries.emplace_back(key, "<p>" + key + "</p>");
    }
    const std::string path = dir_.file(std::string(c.name) + ".mdx");
    auto layout = fixtures::write_mdx(path, desc);
    ASSERT_TRUE(layout.has_value()) << layout.error().describe();

    std::shared_ptr<AppState> state = make_state();
    FailedDicts failed;
    size_t hits_seen = 0;
    for (int round = 0; round < 2; ++round) {
      for (size_t m = 0; m < matchers.size(); ++m) {
        std::vector<HeadwordHit> expected = full_scan(matchers[m], path);
        hits_seen += expected.size();
        EXPECT_EQ(scan_dictionary_headwords(matchers[m], *state, failed, path), expected)
            << "prefix " << matchers[m].prefixes.front() << ", round " << round;
      }
    }
    EXPECT_TRUE(failed.lock()->empty());
    EXPECT_GT(hits_seen, 0u);
  }
}

// A damaged key block fails the dictionary when its index record's range can hold a hit, and
// costs nothing when it cannot: whether the reader has read the file before or not.
TEST_F(RangeScanTest, ADamagedBlockFailsTheDictionaryOnlyWhereItsRangeCanHoldAHit) {
  // Keys with a long tail of letters that do not compress, so that every key block lies beyond
  // the reader's read-ahead of the one before it and a damage done while it is open is met.
  auto key = [](const char* name) {
    std::string text = std::string(name) + " ";
    uint32_t seed = static_cast<uint32_t>(name[0] * 31 + name[1]);
    while (text.size() < 12000) {
      seed = seed * 1103515245u + 12345u;
      text += static_cast<char>('a' + (seed >> 16) % 26);
    }
    return text;
  };
  fixtures::DictDescription desc;
  desc.key_block_entries = 2;
  for (const char* name : {"aa", "ab", "ac", "ad", "ae", "af"}) desc.entries.emplace_back(key(name), "x");
  struct Case {
    std::vector<std::string> before;  // keywords searched first, on the same reader
    bool damaged_after = false;       // the block damaged only once they have been searched
    std::string keyword;
    bool fails;
    std::vector<HeadwordHit> hits;
  };
  const Case cases[] = {
      {{}, false, "ae", false, {{key("ae"), 4}}},
      {{}, false, "AB", false, {{key("ab"), 1}}},
      {{}, false, "ad", true, {}},
      {{}, false, "a", true, {}},
      {{"ae"}, false, "ac", true, {}},
      {{"ac"}, false, "af", false, {{key("af"), 5}}},
      {{"aa", "af"}, false, "b", false, {}},
      // Bounds learnt from the sound file: the damaged block is read only where they admit it.
      {{"x"}, true, "ae", false, {{key("ae"), 4}}},
      {{"x"}, true, "aa", false, {{key("aa"), 0}}},
      {{"x"}, true, "ad", true, {}},
      {{"x"}, true, "", true, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword + (c.damaged_after ? ", damaged after" : ""));
    const std::string path = dir_.file("damaged" + std::to_string(n++) + ".mdx");
    auto layout = fixtures::write_mdx(path, desc);
    ASSERT_TRUE(layout.has_value());
    ASSERT_EQ(layout->key_blocks.size(), 3u);
    const fixtures::Span middle = layout->key_blocks[1].span;
    ASSERT_GT(middle.size, 8192u);
    auto damage = [&] { ASSERT_TRUE(fixtures::xor_byte(path, middle.offset + middle.size - 1).has_value()); };
    if (!c.damaged_after) damage();
    std::shared_ptr<AppState> state = make_state();
    for (const std::string& keyword : c.before) {
      FailedDicts ignored;
      scan_dictionary_headwords(build_variant_matcher(keyword, {}), *state, ignored, path);
    }
    if (c.damaged_after) damage();
    FailedDicts failed;
    EXPECT_EQ(scan_dictionary_headwords(build_variant_matcher(c.keyword, {}), *state, failed, path), c.hits);
    EXPECT_EQ(failed.lock()->size(), c.fails ? 1u : 0u);
  }
}

}  // namespace
}  // namespace quillory

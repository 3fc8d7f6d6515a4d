#include "mdx/readers/mdd_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/fixtures/mdict_writer.h"
#include "tests/fixtures/temp_dir.h"

namespace mdx {
namespace {

using ::testing::Optional;

// UTF-16LE of an ASCII text: the record bytes of a link in a resource file.
std::string utf16le(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

class MddReaderTest : public ::testing::Test {
 protected:
  // The dictionary the resource files belong to; MddReader only looks at files beside it.
  std::string dict() const { return dir_.file("Lexicon.mdx"); }
  std::string mdd(int number = 0) const { return fixtures::mdd_path(dict(), number); }

  fixtures::Layout write(int number, std::vector<fixtures::Entry> entries, int engine = 2) {
    fixtures::DictDescription desc;
    desc.engine = engine;
    desc.entries = std::move(entries);
    auto layout = fixtures::write_mdd(mdd(number), desc);
    EXPECT_TRUE(layout.has_value()) << (layout ? "" : layout.error().describe());
    return layout ? *layout : fixtures::Layout{};
  }

  Url url() const { return *Url::from_file_path(mdd()); }

  MddReader open() {
    Result<MddReader> reader = MddReader::open(url());
    if (!reader) {
      ADD_FAILURE() << reader.error().describe();
      std::abort();
    }
    return std::move(reader).value();
  }

  static std::optional<std::string> resource(MddReader& reader, std::string_view path) {
    Result<std::optional<std::string>> got = reader.get_resource(path);
    if (!got) {
      ADD_FAILURE() << path << ": " << got.error().describe();
      return std::nullopt;
    }
    return *got;
  }

  fixtures::TempDir dir_;
};

TEST(MddResourceKey, SlashesBecomeBackslashesBeforeEngineThree) {
  struct Case {
    std::string_view path;
    EngineVersion engine;
    std::string_view key;
  } cases[] = {
      {"/img/a.png", EngineVersion::kV1, "\\img\\a.png"},
      {"/img/a.png", EngineVersion::kV2, "\\img\\a.png"},
      {"/img/a.png", EngineVersion::kV3, "/img/a.png"},
      {"a//b\\c", EngineVersion::kV2, "a\\\\b\\c"},
      {"style.css", EngineVersion::kV2, "style.css"},
      {"", EngineVersion::kV1, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mdd_resource_key(c.path, c.engine), c.key)
        << c.path << " engine " << static_cast<int>(c.engine);
  }
}

TEST_F(MddReaderTest, NoResourceFilesGiveAnEmptyChain) {
  MddReader reader = open();
  EXPECT_TRUE(reader.empty());
  EXPECT_EQ(resource(reader, "/img/a.png"), std::nullopt);
  EXPECT_EQ(resource(reader, ""), std::nullopt);
  EXPECT_EQ(reader.file_stem(), "Lexicon");
  EXPECT_EQ(reader.url(), url());
  reader.clear_caches();
}

TEST_F(MddReaderTest, ChainWithGapsIsFoundInOrderAndTheFirstMemberWins) {
  write(0, {{"\\img\\a.png", "A0"}, {"\\shared.css", "from 0"}});
  write(2, {{"\\img\\b.png", "B2"}, {"\\shared.css", "from 2"}, {"\\late.js", "from 2"}});
  write(5, {{"\\img\\c.png", "C5"}, {"\\late.js", "from 5"}});
  write(6, {{"\\img\\d.png", "D6"}}, /*engine=*/1);  // engines may differ along the chain

  MddReader reader = open();
  ASSERT_EQ(reader.size(), 4u);
  EXPECT_THAT(resource(reader, "/img/a.png"), Optional(std::string("A0")));
  EXPECT_THAT(resource(reader, "/img/b.png"), Optional(std::string("B2")));
  EXPECT_THAT(resource(reader, "/img/c.png"), Optional(std::string("C5")));
  EXPECT_THAT(resource(reader, "/img/d.png"), Optional(std::string("D6")));
  EXPECT_THAT(resource(reader, "/shared.css"), Optional(std::string("from 0")));
  EXPECT_THAT(resource(reader, "/late.js"), Optional(std::string("from 2")));
  EXPECT_EQ(resource(reader, "/img/e.png"), std::nullopt);
  // Keys are whole paths: neither a prefix nor the path without its leading slash matches.
  EXPECT_EQ(resource(reader, "/img"), std::nullopt);
  EXPECT_EQ(resource(reader, "img/a.png"), std::nullopt);
}

TEST_F(MddReaderTest, NumberedFilesAreFoundWithoutTheUnnumberedOne) {
  write(3, {{"\\three", "3"}});
  write(99, {{"\\ninety-nine", "99"}});
  write(100, {{"\\hundred", "100"}});  // beyond the range

  MddReader reader = open();
  EXPECT_EQ(reader.size(), 2u);
  EXPECT_THAT(resource(reader, "/three"), Optional(std::string("3")));
  EXPECT_THAT(resource(reader, "/ninety-nine"), Optional(std::string("99")));
  EXPECT_EQ(resource(reader, "/hundred"), std::nullopt);
}

// The chain is found from one listing of the folder; only the exact names count, as when each
// name was asked about.
TEST_F(MddReaderTest, NamesThatOnlyLookLikeMembersAreNotInTheChain) {
  write(4, {{"\\four", "4"}});
  fixtures::DictDescription desc;
  desc.entries = {{"\\decoy", "x"}};
  for (const char* name : {"Lexicon.04.mdd", "Lexicon.5.mdd.bak", "Lexiconx.6.mdd",
                           "lexicon.7.mdd", "Lexicon.0.mdd", "Lexicon..8.mdd"}) {
    ASSERT_TRUE(fixtures::write_mdd(dir_.file(name), desc).has_value());
  }
  std::filesystem::create_directory(dir_.file("Lexicon.9.mdd.d"));
  MddReader reader = open();
  EXPECT_EQ(reader.size(), 1u);
  EXPECT_THAT(resource(reader, "/four"), Optional(std::string("4")));
  EXPECT_EQ(resource(reader, "/decoy"), std::nullopt);
}

TEST_F(MddReaderTest, OneDamagedMemberFailsTheWholeChain) {
  struct Case {
    const char* name;
    int damaged;
    bool truncate;  // else: garbage in the header text, caught by its checksum
  } cases[] = {{"first", 0, false}, {"middle", 3, true}, {"last", 99, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::TempDir dir;
    const std::string base = dir.file("Lexicon.mdx");
    fixtures::DictDescription desc;
    desc.entries = {{"\\a.png", "A"}};
    for (int n : {0, 3, 99}) {
      ASSERT_TRUE(fixtures::write_mdd(fixtures::mdd_path(base, n), desc).has_value());
    }
    const std::string victim = fixtures::mdd_path(base, c.damaged);
    auto layout = fixtures::build_mdd(desc);
    ASSERT_TRUE(layout.has_value());
    if (c.truncate) {
      ASSERT_TRUE(fixtures::truncate_file(
          victim, layout->layout.key_index.offset + layout->layout.key_index.size / 2).has_value());
    } else {
      ASSERT_TRUE(fixtures::xor_byte(victim, layout->layout.header_text.offset + 4, 0x20));
    }
    Result<MddReader> reader = MddReader::open(*Url::from_file_path(fixtures::mdd_path(base)));
    ASSERT_FALSE(reader.has_value());
    if (c.truncate) {
      EXPECT_TRUE(reader.error().is_unexpected_eof()) << reader.error().describe();
    } else {
      EXPECT_EQ(reader.error().kind(), MdxErrorKind::kCrcMismatch) << reader.error().describe();
    }
  }
}

TEST_F(MddReaderTest, ResourceLinksAreFollowed) {
  write(0, {{"\\img\\alias.png", utf16le("@@@LINK=\\img\\real.png")},
            {"\\img\\real.png", std::string("\x89PNG\r\n\x1a\n", 8)}});
  MddReader reader = open();
  EXPECT_THAT(resource(reader, "/img/alias.png"), Optional(std::string("\x89PNG\r\n\x1a\n", 8)));
}

// Resource files packed by other writers store their paths in orders of their own.
TEST_F(MddReaderTest, ResourcesStoredInAnotherOrderAreAllFound) {
  const std::vector<std::string> first_paths = {
      "\\Zebra.png", "\\apple.png", "\\Img\\B.png", "\\img\\a.png", "\\img\\\xC3\x84rger.png",
      "\\\xE4\xB8\xAD\xE6\x96\x87.css", "\\Z.js", "\\z.js"};
  const std::vector<std::string> second_paths = {"\\late.JS", "\\Late2.js", "\\\xC3\xA0.txt",
                                                 "\\\xC3\x80X.txt"};
  struct Member {
    int number;
    int engine;
    fixtures::KeyOrder order;
    const std::vector<std::string>* paths;
  } members[] = {{0, 2, fixtures::KeyOrder::kCodePoints, &first_paths},
                 {1, 1, fixtures::KeyOrder::kLowerCaseCodePoints, &second_paths}};
  for (const Member& m : members) {
    fixtures::DictDescription desc;
    desc.engine = m.engine;
    desc.key_order = m.order;
    desc.key_block_entries = 2;
    for (const std::string& path : *m.paths) desc.entries.emplace_back(path, "bytes of " + path);
    if (m.number == 0) desc.entries.emplace_back("\\alias.png", utf16le("@@@LINK=\\Zebra.png"));
    ASSERT_TRUE(fixtures::write_mdd(mdd(m.number), desc).has_value());
  }

  MddReader reader = open();
  ASSERT_EQ(reader.size(), 2u);
  for (const std::vector<std::string>* paths : {&first_paths, &second_paths}) {
    for (std::string path : *paths) {
      const std::string stored = path;
      std::replace(path.begin(), path.end(), '\\', '/');
      EXPECT_THAT(resource(reader, path), Optional("bytes of " + stored)) << path;
    }
  }
  EXPECT_THAT(resource(reader, "/alias.png"), Optional(std::string("bytes of \\Zebra.png")));
  // Resource keys fold case, so another spelling still finds the file.
  EXPECT_THAT(resource(reader, "/zebra.PNG"), Optional(std::string("bytes of \\Zebra.png")));
  EXPECT_EQ(resource(reader, "/img/c.png"), std::nullopt);
}

TEST_F(MddReaderTest, AFailingRecordReadEndsTheLookUp) {
  // The first member holds the key but its record block is damaged; the second member's copy
  // must not be served in its place.
  fixtures::Layout first = write(0, {{"\\a.png", std::string(200, 'a')}});
  write(1, {{"\\a.png", "intact"}});
  ASSERT_FALSE(first.record_blocks.empty());
  const fixtures::Span block = first.record_blocks[0].span;
  ASSERT_TRUE(fixtures::xor_byte(mdd(0), block.end() - 1, 0x55));

  MddReader reader = open();
  Result<std::optional<std::string>> got = reader.get_resource("/a.png");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), MdxErrorKind::kCompression) << got.error().describe();
}

TEST_F(MddReaderTest, ClearCachesEmptiesEveryMember) {
  write(0, {{"\\a", "A"}});
  write(1, {{"\\b", "B"}});
  MddReader reader = open();
  ASSERT_TRUE(resource(reader, "/a"));
  ASSERT_TRUE(resource(reader, "/b"));
  for (size_t i = 0; i < reader.size(); ++i) {
    EXPECT_FALSE(reader.member(i).key_block_cache().empty()) << i;
  }
  EXPECT_FALSE(reader.member(0).content_block_cache().empty());
  EXPECT_FALSE(reader.member(1).content_block_cache().empty());

  reader.clear_caches();
  for (size_t i = 0; i < reader.size(); ++i) {
    EXPECT_TRUE(reader.member(i).key_block_cache().empty()) << i;
    EXPECT_TRUE(reader.member(i).content_block_cache().empty()) << i;
  }
  EXPECT_THAT(resource(reader, "/b"), Optional(std::string("B")));
}

}  // namespace
}  // namespace mdx

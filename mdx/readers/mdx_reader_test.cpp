#include "mdx/readers/mdx_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <lucene++/LuceneHeaders.h>

#include "mdx/utils/diagnostics.h"
#include "tests/fixtures/lucene_index.h"
#include "tests/fixtures/mdict_writer.h"
#include "tests/fixtures/temp_dir.h"

namespace mdx {
namespace {

using ::testing::Optional;
using ::testing::StartsWith;
namespace fs = std::filesystem;

// Diagnostics ---------------------------------------------------------------------------------

struct Diagnostic {
  DiagnosticLevel level;
  std::string target;
  std::string text;
};

std::vector<Diagnostic>& heard() {
  static std::vector<Diagnostic> diagnostics;
  return diagnostics;
}

// The reader's own diagnostics; those of the collators it builds are not its concern here.
void record_diagnostic(DiagnosticLevel level, std::string_view target, std::string_view text) {
  if (target != kMdxReaderDiagnosticTarget) return;
  heard().push_back({level, std::string(target), std::string(text)});
}

std::vector<Diagnostic> heard_at(DiagnosticLevel level) {
  std::vector<Diagnostic> out;
  for (const Diagnostic& d : heard()) {
    if (d.level == level) out.push_back(d);
  }
  return out;
}

// Full-text indexes ---------------------------------------------------------------------------

// Fixture -------------------------------------------------------------------------------------

class MdxReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    heard().clear();
    set_diagnostic_sink(&record_diagnostic);
  }
  void TearDown() override { set_diagnostic_sink(nullptr); }

  std::string dict() const { return dir_.file("My Dict.mdx"); }
  std::string mdd(int number = 0) const { return fixtures::mdd_path(dict(), number); }
  std::string idx() const { return dir_.file("My Dict.idx"); }
  Url url() const { return *Url::from_file_path(dict()); }

  static fixtures::DictDescription description_of(std::vector<fixtures::Entry> entries) {
    fixtures::DictDescription desc;
    desc.entries = std::move(entries);
    return desc;
  }

  void write_dict(const fixtures::DictDescription& desc) {
    auto layout = fixtures::write_mdx(dict(), desc);
    ASSERT_TRUE(layout.has_value()) << layout.error().describe();
  }
  void write_dict(std::vector<fixtures::Entry> entries) { write_dict(description_of(std::move(entries))); }

  void write_mdd(int number, std::vector<fixtures::Entry> entries) {
    auto layout = fixtures::write_mdd(mdd(number), description_of(std::move(entries)));
    ASSERT_TRUE(layout.has_value()) << layout.error().describe();
  }

  std::unique_ptr<MdxReader> open() {
    Result<std::unique_ptr<MdxReader>> reader = MdxReader::open(url());
    if (!reader) {
      ADD_FAILURE() << reader.error().describe();
      return nullptr;
    }
    return std::move(reader).value();
  }

  static KeyEntry entry(MdxReader& reader, std::string_view key) {
    Result<std::optional<KeyEntry>> found = reader.find(key, false, false, true);
    if (!found || !*found) {
      ADD_FAILURE() << "no entry " << key;
      return {};
    }
    return **found;
  }

  static std::string html_of(MdxReader& reader, std::string_view key) {
    Result<std::string> html = reader.entry_html(entry(reader, key));
    if (!html) {
      ADD_FAILURE() << key << ": " << html.error().describe();
      return {};
    }
    return *html;
  }

  static std::optional<std::string> resource(MdxReader& reader, std::string_view path) {
    if (reader.mdd() == nullptr) {
      ADD_FAILURE() << "no resources";
      return std::nullopt;
    }
    Result<std::optional<std::string>> got = reader.mdd()->get_resource(path);
    if (!got) {
      ADD_FAILURE() << path << ": " << got.error().describe();
      return std::nullopt;
    }
    return *got;
  }

  fixtures::TempDir dir_;
};

// Opening -------------------------------------------------------------------------------------

TEST_F(MdxReaderTest, OpensTheDictionaryAndForwardsItsLookUps) {
  for (int engine : {1, 2}) {
    SCOPED_TRACE(engine);
    heard().clear();
    fixtures::DictDescription desc = description_of(
        {{"apple", "<b>apple</b>"}, {"pear", "<i>pear</i>"}, {"fruit", "@@@LINK=apple"}});
    desc.engine = engine;
    desc.title = "Fruits";
    write_dict(desc);

    std::unique_ptr<MdxReader> reader = open();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->entry_count(), 3);
    EXPECT_EQ(reader->engine_version(), engine == 1 ? EngineVersion::kV1 : EngineVersion::kV2);
    EXPECT_THAT(reader->header_text(), ::testing::HasSubstr("Title=\"Fruits\""));
    EXPECT_EQ(reader->file_stem(), "My Dict");
    EXPECT_EQ(reader->url(), url());

    const KeyEntry apple = entry(*reader, "apple");
    EXPECT_EQ(apple.key_text, "apple");
    Result<KeyEntry> by_index = reader->entry_by_index(apple.entry_no);
    ASSERT_TRUE(by_index.has_value());
    EXPECT_EQ(*by_index, apple);
    Result<std::vector<KeyEntry>> listed = reader->list_entries(0, 10);
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->size(), 3u);
    EXPECT_EQ(reader->db().entry_count(), 3);

    EXPECT_EQ(html_of(*reader, "apple"), "<b>apple</b>");
    EXPECT_EQ(html_of(*reader, "fruit"), "<b>apple</b>");  // the link is followed

    // No resource files and no index: an empty chain, no index, and only the index's diagnostic.
    ASSERT_NE(reader->mdd(), nullptr);
    EXPECT_TRUE(reader->mdd()->empty());
    EXPECT_EQ(resource(*reader, "/img/a.png"), std::nullopt);
    EXPECT_EQ(reader->fts_index(), nullptr);
    EXPECT_EQ(reader->stylesheet(), nullptr);
    ASSERT_EQ(heard().size(), 1u);
    EXPECT_EQ(heard()[0].level, DiagnosticLevel::kInfo);
    EXPECT_EQ(heard()[0].target, "mdx::readers::mdx_reader");
    EXPECT_EQ(heard()[0].text,
              "Failed to load FTS index: General error: FTS index not found. Checked for: " +
                  idx() + ". Full-text search will not be available.");
  }
}

TEST_F(MdxReaderTest, FailuresOfTheDictionaryItselfFailTheOpen) {
  // A missing file.
  Result<std::unique_ptr<MdxReader>> missing = MdxReader::open(url());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), MdxErrorKind::kIo);
  EXPECT_EQ(missing.error().io_kind(), IoErrorKind::kNotFound);

  // Not a file URL.
  Result<std::unique_ptr<MdxReader>> web = MdxReader::open(*Url::parse("https://example.com/a.mdx"));
  ASSERT_FALSE(web.has_value());
  EXPECT_EQ(web.error(), MdxError::invalid_data_format("Unsupported scheme: https"));

  // A damaged header.
  write_dict({{"a", "A"}});
  ASSERT_TRUE(fixtures::xor_byte(dict(), 6, 0x20).has_value());
  Result<std::unique_ptr<MdxReader>> damaged = MdxReader::open(url());
  ASSERT_FALSE(damaged.has_value());
  EXPECT_EQ(damaged.error().kind(), MdxErrorKind::kCrcMismatch);

  // A stylesheet that does not parse.
  struct Case {
    std::string stylesheet;
    std::string text;
  } cases[] = {
      {"x\n<b>\n</b>\n", "Invalid token in compact stylesheet"},
      {"256\n<b>\n</b>\n", "Token out of range (0..255) in compact stylesheet"},
      {"1\n<b>", "Unexpected end of compact stylesheet (missing suffix)"},
  };
  for (const Case& c : cases) {
    fixtures::DictDescription desc = description_of({{"a", "A"}});
    desc.stylesheet = c.stylesheet;
    write_dict(desc);
    Result<std::unique_ptr<MdxReader>> reader = MdxReader::open(url());
    ASSERT_FALSE(reader.has_value()) << c.stylesheet;
    EXPECT_EQ(reader.error(), MdxError::invalid_data_format(c.text));
  }
  // None of these got as far as the optional parts.
  EXPECT_TRUE(heard().empty());
}

// A file cut short is refused by the open, which says where the file ends and which part the
// cut falls in, for every engine: inside the last record block, inside a key block, and right
// after the indexes (engines 1 and 2: before the record blocks; engine 3, whose record and key
// blocks come first: before the last descriptor).
TEST_F(MdxReaderTest, AFileCutShortIsRefusedByTheOpenSayingWhereItEnds) {
  enum class Cut { kInLastRecordBlock, kInKeyBlock, kAfterIndexes };
  const std::string eof = "IO error: failed to fill whole buffer: the file ends after ";
  auto at = [](const fixtures::Span& span) {
    return " (" + std::to_string(span.size) + " bytes at offset " + std::to_string(span.offset) +
           ")";
  };
  for (int engine : {1, 2, 3}) {
    for (Cut cut : {Cut::kInLastRecordBlock, Cut::kInKeyBlock, Cut::kAfterIndexes}) {
      SCOPED_TRACE("engine " + std::to_string(engine) + ", cut " + std::to_string(int(cut)));
      fixtures::GenerateOptions options;
      options.count = 200;
      fixtures::DictDescription desc = description_of(fixtures::generate_entries(options));
      desc.engine = engine;
      desc.key_block_entries = 16;
      desc.record_block_size = 4096;
      auto layout = fixtures::write_mdx(dict(), desc);
      ASSERT_TRUE(layout.has_value()) << layout.error().describe();
      ASSERT_GT(layout->key_blocks.size(), 3u);
      ASSERT_GT(layout->record_blocks.size(), 3u);
      const size_t key_blocks = layout->key_blocks.size();
      const size_t record_blocks = layout->record_blocks.size();
      const fixtures::Span last_record = layout->record_blocks.back().span;
      const fixtures::Span key_block = layout->key_blocks[2].span;

      uint64_t size = 0;
      std::string where;
      switch (cut) {
        case Cut::kInLastRecordBlock:
          size = last_record.offset + last_record.size / 2;
          where = engine == 3 ? "inside the record blocks" + at(layout->units[0].data)
                              : "inside record block " + std::to_string(record_blocks) + " of " +
                                    std::to_string(record_blocks) + at(last_record);
          break;
        case Cut::kInKeyBlock:
          size = key_block.offset + key_block.size / 2;
          where = engine == 3 ? "inside the key blocks" + at(layout->units[2].data)
                              : "inside key block 3 of " + std::to_string(key_blocks) +
                                    at(key_block);
          break;
        case Cut::kAfterIndexes:
          if (engine == 3) {
            size = layout->key_index.end();
            where = "before the KeyBlockIndex descriptor" + at({size, 8});
          } else {
            size = layout->record_blocks.front().span.offset;
            where = "before record block 1 of " + std::to_string(record_blocks) +
                    at(layout->record_blocks.front().span);
          }
          break;
      }
      ASSERT_TRUE(fixtures::truncate_file(dict(), size).has_value());
      Result<std::unique_ptr<MdxReader>> reader = MdxReader::open(url());
      ASSERT_FALSE(reader.has_value());
      EXPECT_TRUE(reader.error().is_unexpected_eof());
      EXPECT_EQ(reader.error().describe(), eof + std::to_string(size) + " bytes, " + where);
    }
  }
}

// Resource files ------------------------------------------------------------------------------

TEST_F(MdxReaderTest, ResourcesComeFromEveryFileOfTheChainFirstFileFirst) {
  write_dict({{"a", "<img src=\"/img/a.png\">"}});
  write_mdd(0, {{"\\img\\a.png", "a from mdd"}, {"\\style.css", "css from mdd"}});
  write_mdd(2, {{"\\img\\b.png", "b from 2"}, {"\\style.css", "css from 2"},
                {"\\sound.mp3", "mp3 from 2"}});
  write_mdd(5, {{"\\img\\c.png", "c from 5"}, {"\\sound.mp3", "mp3 from 5"}});

  std::unique_ptr<MdxReader> reader = open();
  ASSERT_NE(reader, nullptr);
  ASSERT_NE(reader->mdd(), nullptr);
  EXPECT_EQ(reader->mdd()->size(), 3u);
  EXPECT_THAT(resource(*reader, "/img/a.png"), Optional(std::string("a from mdd")));
  EXPECT_THAT(resource(*reader, "/img/b.png"), Optional(std::string("b from 2")));
  EXPECT_THAT(resource(*reader, "/img/c.png"), Optional(std::string("c from 5")));
  EXPECT_THAT(resource(*reader, "/style.css"), Optional(std::string("css from mdd")));
  EXPECT_THAT(resource(*reader, "/sound.mp3"), Optional(std::string("mp3 from 2")));
  EXPECT_EQ(resource(*reader, "/img/d.png"), std::nullopt);
  EXPECT_TRUE(heard_at(DiagnosticLevel::kWarning).empty());
}

TEST_F(MdxReaderTest, ADamagedResourceFileLeavesTheDictionaryWithoutResources) {
  write_dict({{"a", "<b>A</b>"}});
  write_mdd(0, {{"\\img\\a.png", "a"}});
  write_mdd(2, {{"\\img\\b.png", "b"}});
  write_mdd(3, {{"\\img\\c.png", "c"}});
  ASSERT_TRUE(fixtures::xor_byte(mdd(3), 6, 0x20).has_value());
  Result<ZdbReader> damaged = ZdbReader::open_file(mdd(3));
  ASSERT_FALSE(damaged.has_value());

  std::unique_ptr<MdxReader> reader = open();
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->mdd(), nullptr);
  EXPECT_EQ(html_of(*reader, "a"), "<b>A</b>");
  reader->clear_caches();
  ASSERT_TRUE(reader->unreadable_resource_file().has_value());
  EXPECT_EQ(reader->unreadable_resource_file()->path, mdd(3));
  EXPECT_EQ(reader->unreadable_resource_file()->error.describe(), damaged.error().describe());
  std::vector<std::string> paths;
  for (const OpenedFile& file : reader->files()) paths.push_back(file.path);
  EXPECT_EQ(paths, (std::vector<std::string>{dict(), mdd(0), mdd(2), mdd(3)}));

  std::vector<Diagnostic> warnings = heard_at(DiagnosticLevel::kWarning);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].target, "mdx::readers::mdx_reader");
  EXPECT_EQ(warnings[0].text, "Failed to load MDD data database: " +
                                  damaged.error().describe() +
                                  ". Data resources will not be available.");
}

// What the reader opened, and whether its paths still name those files ---------------------------

TEST_F(MdxReaderTest, FilesUnchangedTellsWhetherThePathsStillNameTheOpenedFiles) {
  const auto rewrite = [](const std::string& path, const std::string& from) {
    std::ifstream in(from, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;  // the same inode
  };
  const auto move_over = [](const std::string& path, const std::string& from) {
    fs::copy_file(from, path + ".new", fs::copy_options::overwrite_existing);
    fs::rename(path + ".new", path);
  };
  const auto cut = [](const std::string& path) { fs::resize_file(path, fs::file_size(path) / 2); };
  const auto touch = [](const std::string& path) {
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(1));
  };
  struct Case {
    const char* name;
    std::function<void()> change;
    bool unchanged;
  };
  const std::vector<Case> cases = {
      {"left alone, entries and resources read", [] {}, true},
      {"a new version copied over the .mdx", [&] { rewrite(dict(), dir_.file("new.mdx")); }, false},
      {"a new version moved over the .mdx", [&] { move_over(dict(), dir_.file("new.mdx")); }, false},
      {"the .mdx cut short", [&] { cut(dict()); }, false},
      // The same content cannot be told from a rewrite by a look at the file: read anew.
      {"the .mdx touched", [&] { touch(dict()); }, false},
      {"a new version copied over the .mdd", [&] { rewrite(mdd(), dir_.file("new.mdd")); }, false},
      {"a new version moved over the .1.mdd", [&] { move_over(mdd(1), dir_.file("new.mdd")); }, false},
      {"the .1.mdd cut short", [&] { cut(mdd(1)); }, false},
      {"the .mdd removed", [&] { fs::remove(mdd()); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_dict({{"a", "<b>A</b>"}});
    write_mdd(0, {{"\\a.png", "a"}});
    write_mdd(1, {{"\\b.png", "b"}});
    ASSERT_TRUE(fixtures::write_mdx(dir_.file("new.mdx"), description_of({{"a", "<b>A</b>"}, {"b", "B"}})).has_value());
    ASSERT_TRUE(fixtures::write_mdd(dir_.file("new.mdd"), description_of({{"\\a.png", "new a"}})).has_value());
    std::unique_ptr<MdxReader> reader = open();
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(reader->files().size(), 3u);
    EXPECT_TRUE(reader->files_unchanged());
    EXPECT_EQ(html_of(*reader, "a"), "<b>A</b>");
    EXPECT_THAT(resource(*reader, "/b.png"), Optional(std::string("b")));
    c.change();
    EXPECT_EQ(reader->files_unchanged(), c.unchanged);
  }
}

// A resource file cut short is refused like any damaged one: the dictionary opens and reads its
// entries without resources (pictures then come from its folder, if at all), and the warning
// says where the file ends, instead of every resource look-up failing on it.
TEST_F(MdxReaderTest, AResourceFileCutShortLeavesTheDictionaryWithoutResources) {
  for (int engine : {1, 2, 3}) {
    SCOPED_TRACE("engine " + std::to_string(engine));
    heard().clear();
    fixtures::DictDescription desc = description_of({{"a", "<img src=\"/img/a.png\">"}});
    desc.engine = engine;
    write_dict(desc);
    fixtures::DictDescription resources = description_of(
        {{"\\img\\a.png", std::string(3000, 'a')}, {"\\img\\b.png", std::string(3000, 'b')}});
    resources.engine = engine;
    auto layout = fixtures::write_mdd(mdd(), resources);
    ASSERT_TRUE(layout.has_value()) << layout.error().describe();
    const fixtures::Span last = layout->record_blocks.back().span;
    ASSERT_TRUE(fixtures::truncate_file(mdd(), last.offset + last.size / 2).has_value());
    Result<ZdbReader> cut = ZdbReader::open_file(mdd());
    ASSERT_FALSE(cut.has_value());
    EXPECT_THAT(cut.error().describe(),
                StartsWith("IO error: failed to fill whole buffer: the file ends after " +
                           std::to_string(last.offset + last.size / 2) + " bytes, inside "));

    std::unique_ptr<MdxReader> reader = open();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->mdd(), nullptr);
    EXPECT_EQ(html_of(*reader, "a"), "<img src=\"/img/a.png\">");
    std::vector<Diagnostic> warnings = heard_at(DiagnosticLevel::kWarning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].text, "Failed to load MDD data database: " + cut.error().describe() +
                                    ". Data resources will not be available.");
  }
}

TEST_F(MdxReaderTest, DiagnosticsWithoutAListenerChangeNothing) {
  set_diagnostic_sink(nullptr);
  write_dict({{"a", "A"}});
  ASSERT_TRUE(fixtures::write_raw(mdd(), "not a database").has_value());
  std::unique_ptr<MdxReader> reader = open();
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->mdd(), nullptr);
  EXPECT_EQ(reader->fts_index(), nullptr);
  EXPECT_TRUE(heard().empty());
}

// Full-text index -----------------------------------------------------------------------------

TEST_F(MdxReaderTest, AnIndexFolderOrStoredArchiveIsOpened) {
  write_dict({{"a", "A"}});
  const std::string folder = dir_.file("built-index");
  fixtures::write_lucene_index(folder, {L"alpha beta", L"gamma"});

  for (bool packed : {false, true}) {
    SCOPED_TRACE(packed ? "packed" : "folder");
    heard().clear();
    fs::remove_all(idx());
    if (packed) {
      fixtures::zip_folder(folder, idx(), 0, {"write.lock"});
    } else {
      fs::copy(folder, idx());
    }
    std::unique_ptr<MdxReader> reader = open();
    ASSERT_NE(reader, nullptr);
    ASSERT_NE(reader->fts_index(), nullptr);
    Result<int64_t> documents = reader->fts_index()->document_count();
    ASSERT_TRUE(documents.has_value());
    EXPECT_EQ(*documents, 2);
    EXPECT_TRUE(heard().empty());
  }
}

TEST_F(MdxReaderTest, AnIndexThatDoesNotOpenIsLeftOut) {
  write_dict({{"a", "<b>A</b>"}});
  write_mdd(0, {{"\\a.png", "png"}});
  const std::string folder = dir_.file("built-index");
  fixtures::write_lucene_index(folder, {L"alpha beta"});

  struct Case {
    const char* name;
    std::function<void()> make;
    std::string diagnostic_start;
  } cases[] = {
      {"deflated archive", [&] { fixtures::zip_folder(folder, idx(), Z_DEFLATED, {"write.lock"}); },
       "Failed to load FTS index: General error: Failed to open packed FTS index: "},
      {"not an archive", [&] { ASSERT_TRUE(fixtures::write_raw(idx(), "garbage").has_value()); },
       "Failed to load FTS index: General error: Failed to open packed FTS index: "},
      {"empty folder", [&] { fs::create_directory(idx()); },
       "Failed to load FTS index: General error: Failed to open FTS index directory: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    heard().clear();
    fs::remove_all(idx());
    c.make();
    std::unique_ptr<MdxReader> reader = open();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->fts_index(), nullptr);
    EXPECT_EQ(html_of(*reader, "a"), "<b>A</b>");
    EXPECT_THAT(resource(*reader, "/a.png"), Optional(std::string("png")));
    ASSERT_EQ(heard().size(), 1u);
    EXPECT_EQ(heard()[0].level, DiagnosticLevel::kInfo);
    EXPECT_THAT(heard()[0].text, StartsWith(c.diagnostic_start));
    EXPECT_THAT(heard()[0].text, ::testing::EndsWith(". Full-text search will not be available."));
  }
}

// Entry HTML ----------------------------------------------------------------------------------

constexpr std::string_view kStylesheet =
    "1\n<b>\n</b>\n"
    "2\n&lt;span style=color:red&gt;\n&lt;/span&gt;\n";

TEST_F(MdxReaderTest, HtmlEntriesExpandTheCompactStylesheet) {
  fixtures::DictDescription desc = description_of({
      {"both", "`1`red`2`blue"},
      {"empty", "`1``2`x"},
      {"undefined", "`7`y"},
      {"lone", "a`b"},
      {"out of range", "`256`x"},
      {"at end", "x`1`"},
      {"link", "@@@LINK=both"},
  });
  desc.stylesheet = std::string(kStylesheet);
  write_dict(desc);
  std::unique_ptr<MdxReader> reader = open();
  ASSERT_NE(reader, nullptr);
  ASSERT_NE(reader->stylesheet(), nullptr);

  struct Case {
    std::string_view key;
    std::string_view html;
  } cases[] = {
      {"both", "<b>red</b><span style=color:red>blue</span>"},
      {"empty", "<b></b><span style=color:red>x</span>"},
      {"undefined", "y"},
      {"lone", "a`b"},
      {"out of range", "`256`x"},
      {"at end", "x<b></b>"},
      {"link", "<b>red</b><span style=color:red>blue</span>"},
  };
  for (const Case& c : cases) EXPECT_EQ(html_of(*reader, c.key), c.html) << c.key;

  Result<std::string> raw = reader->read_styled_text(entry(*reader, "link"), false);
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(*raw, "`1`red`2`blue");
}

TEST_F(MdxReaderTest, WithoutStylesheetMarkersStayAsWritten) {
  write_dict({{"a", "`1`x"}});
  std::unique_ptr<MdxReader> reader = open();
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->stylesheet(), nullptr);
  EXPECT_EQ(html_of(*reader, "a"), "`1`x");
}

TEST_F(MdxReaderTest, TextEntriesAreEscapedAfterTheStylesheet) {
  fixtures::DictDescription desc = description_of({
      {"mixed", "a<b & c\nd\\ne"},
      {"trailing", "end\\"},
      {"quotes", "\"it's\"\r"},
      {"styled", "`1`x"},
      {"empty", ""},
  });
  desc.format = "Text";
  desc.stylesheet = "1\n<b>\n</b>\n";
  write_dict(desc);
  std::unique_ptr<MdxReader> reader = open();
  ASSERT_NE(reader, nullptr);

  EXPECT_EQ(html_of(*reader, "mixed"), "a&lt;b &amp; c<br>d<br>e");
  EXPECT_EQ(html_of(*reader, "trailing"), "end\\");
  EXPECT_EQ(html_of(*reader, "quotes"), "&quot;it's&quot;\r");
  EXPECT_EQ(html_of(*reader, "styled"), "&lt;b&gt;x&lt;/b&gt;");
  EXPECT_EQ(html_of(*reader, "empty"), "");
}

TEST_F(MdxReaderTest, BinaryContentIsRefused) {
  // A resource file opened as a dictionary: its own .mdd is itself.
  ASSERT_TRUE(fixtures::write_mdd(mdd(), description_of({{"\\a.png", "png"}})).has_value());
  Result<std::unique_ptr<MdxReader>> reader = MdxReader::open(*Url::from_file_path(mdd()));
  ASSERT_TRUE(reader.has_value()) << reader.error().describe();
  Result<std::optional<KeyEntry>> found = (*reader)->find("\\a.png", false, false, true);
  ASSERT_TRUE(found.has_value() && found->has_value());
  Result<std::string> html = (*reader)->entry_html(**found);
  ASSERT_FALSE(html.has_value());
  EXPECT_EQ(html.error(), MdxError::invalid_data_format("Db content type is not supported"));
}

TEST(TextToHtml, EscapesAndBreaksLines) {
  struct Case {
    std::string_view text;
    std::string_view html;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"<a href=\"x\">&</a>", "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;"},
      {"l1\nl2\r\nl3", "l1<br>l2\r<br>l3"},
      {"a\\nb", "a<br>b"},
      {"\\\\n", "\\<br>"},
      {"\\x\\", "\\x\\"},
      {"\\\n", "\\<br>"},
      {"\\N", "\\N"},
      {"apostrophe's", "apostrophe's"},
      {"\xC3\xA9<\xE4\xB8\xAD>", "\xC3\xA9&lt;\xE4\xB8\xAD&gt;"},
  };
  for (const Case& c : cases) {
    std::string out = "kept:";
    text_to_html(c.text, out);
    EXPECT_EQ(out, "kept:" + std::string(c.html)) << c.text;
  }
}

// Caches --------------------------------------------------------------------------------------

TEST_F(MdxReaderTest, ClearCachesEmptiesTheDictionaryAndEveryResourceFile) {
  write_dict({{"a", "A"}});
  write_mdd(0, {{"\\x", "x"}});
  write_mdd(1, {{"\\y", "y"}});
  std::unique_ptr<MdxReader> reader = open();
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(html_of(*reader, "a"), "A");
  ASSERT_TRUE(resource(*reader, "/x"));
  ASSERT_TRUE(resource(*reader, "/y"));
  ASSERT_FALSE(reader->db().content_block_cache().empty());
  ASSERT_FALSE(reader->mdd()->member(1).content_block_cache().empty());

  reader->clear_caches();
  EXPECT_TRUE(reader->db().key_block_cache().empty());
  EXPECT_TRUE(reader->db().content_block_cache().empty());
  for (size_t i = 0; i < reader->mdd()->size(); ++i) {
    EXPECT_TRUE(reader->mdd()->member(i).key_block_cache().empty()) << i;
    EXPECT_TRUE(reader->mdd()->member(i).content_block_cache().empty()) << i;
  }
  EXPECT_EQ(html_of(*reader, "a"), "A");
}

}  // namespace
}  // namespace mdx

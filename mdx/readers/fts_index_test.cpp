#include "mdx/readers/fts_index.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <lucene++/LuceneHeaders.h>

#include "mdx/storage/zip_directory.h"
#include "tests/fixtures/lucene_index.h"
#include "tests/fixtures/mdict_writer.h"
#include "tests/fixtures/temp_dir.h"

namespace mdx {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

std::string file_url(const std::string& path) {
  std::optional<Url> url = Url::from_file_path(path);
  EXPECT_TRUE(url.has_value()) << path;
  return url ? url->to_string() : std::string();
}

class FtsIndexTest : public ::testing::Test {
 protected:
  static const std::vector<std::wstring>& texts() {
    static const std::vector<std::wstring> kTexts = {L"apple banana", L"cherry date",
                                                     L"elderberry fig grape"};
    return kTexts;
  }

  fixtures::TempDir tmp_;
};

// ---- opening ----

TEST_F(FtsIndexTest, OpensAnIndexFolder) {
  const std::string folder = tmp_.file("Lexicon.idx");
  fixtures::write_lucene_index(folder, texts());
  Result<FtsIndex> index = open_fts_index(file_url(folder));
  ASSERT_TRUE(index.has_value()) << index.error().describe();
  Result<int64_t> count = index->document_count();
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(*count, 3);
}

TEST_F(FtsIndexTest, OpensAFolderWhosePathNeedsEscaping) {
  const std::string folder = tmp_.file("My Dict \xE4\xB8\xAD.idx");
  fixtures::write_lucene_index(folder, texts());
  const std::string url = file_url(folder);
  EXPECT_THAT(url, HasSubstr("My%20Dict%20%E4%B8%AD.idx"));
  Result<FtsIndex> index = open_fts_index(url);
  ASSERT_TRUE(index.has_value()) << index.error().describe();
  EXPECT_EQ(*index->document_count(), 3);
}

TEST_F(FtsIndexTest, OpensAStoredZipArchive) {
  fixtures::write_lucene_index(tmp_.file("build"), texts());
  const std::string archive = tmp_.file("Lexicon.idx");
  fixtures::zip_folder(tmp_.file("build"), archive, 0);
  Result<FtsIndex> index = open_fts_index(*Url::from_file_path(archive));
  ASSERT_TRUE(index.has_value()) << index.error().describe();
  EXPECT_EQ(*index->document_count(), 3);

  // The index stays usable while it lives, and survives a move.
  FtsIndex moved = std::move(index).value();
  EXPECT_EQ(*moved.document_count(), 3);
}

// ---- failures ----

TEST_F(FtsIndexTest, DeflatedArchiveDoesNotOpen) {
  fixtures::write_lucene_index(tmp_.file("build"), texts());
  const std::string archive = tmp_.file("Lexicon.idx");
  fixtures::zip_folder(tmp_.file("build"), archive, Z_DEFLATED);
  Result<FtsIndex> index = open_fts_index(file_url(archive));
  ASSERT_FALSE(index.has_value());
  EXPECT_EQ(index.error().kind(), MdxErrorKind::kGeneral);
  EXPECT_THAT(index.error().text(), StartsWith("Failed to open packed FTS index: "));
}

TEST_F(FtsIndexTest, ArchiveMissingAnIndexFileDoesNotOpen) {
  fixtures::write_lucene_index(tmp_.file("build"), texts());
  std::vector<std::string> data_files;
  for (const fs::directory_entry& e : fs::directory_iterator(tmp_.file("build"))) {
    const std::string name = e.path().filename().string();
    if (name.rfind("segments", 0) != 0 && name != "write.lock") data_files.push_back(name);
  }
  ASSERT_FALSE(data_files.empty());
  const std::string archive = tmp_.file("Lexicon.idx");
  fixtures::zip_folder(tmp_.file("build"), archive, 0, data_files);
  Result<FtsIndex> index = open_fts_index(file_url(archive));
  ASSERT_FALSE(index.has_value());
  EXPECT_THAT(index.error().text(), StartsWith("Failed to open packed FTS index: "));
}

TEST_F(FtsIndexTest, FileThatIsNotAZipDoesNotOpen) {
  const std::string path = tmp_.file("Lexicon.idx");
  std::ofstream(path) << "definitely not a zip archive, only some words in a file";
  Result<FtsIndex> index = open_fts_index(file_url(path));
  ASSERT_FALSE(index.has_value());
  EXPECT_EQ(index.error().kind(), MdxErrorKind::kGeneral);
  EXPECT_THAT(index.error().text(), StartsWith("Failed to open packed FTS index: "));
  EXPECT_THAT(index.error().text(), HasSubstr("Failed to read zip"));
}

TEST_F(FtsIndexTest, FolderThatIsNotAnIndexDoesNotOpen) {
  const std::string folder = tmp_.file("Lexicon.idx");
  fs::create_directories(folder);
  std::ofstream(folder + "/readme.txt") << "nothing here";
  Result<FtsIndex> index = open_fts_index(file_url(folder));
  ASSERT_FALSE(index.has_value());
  EXPECT_EQ(index.error().kind(), MdxErrorKind::kGeneral);
  EXPECT_THAT(index.error().text(), StartsWith("Failed to open FTS index directory: "));
}

TEST_F(FtsIndexTest, MissingIndexNamesThePath) {
  const std::string path = tmp_.file("Lexicon.idx");
  Result<FtsIndex> index = open_fts_index(file_url(path));
  ASSERT_FALSE(index.has_value());
  EXPECT_EQ(index.error(), MdxError::general("FTS index not found. Checked for: " + path));
}

TEST(FtsIndexUrl, UrlsThatNameNoLocalPathAreInvalid) {
  for (const char* url : {"not a url", "https://example.com/Lexicon.idx",
                          "file://server/share/Lexicon.idx", "file:///tmp/a%00b.idx"}) {
    Result<FtsIndex> index = open_fts_index(std::string_view(url));
    ASSERT_FALSE(index.has_value()) << url;
    EXPECT_EQ(index.error(), MdxError::invalid_parameter("Invalid FTS index URL path")) << url;
  }
}

TEST(FtsIndexUrl, LocalhostIsTheLocalMachine) {
  Result<FtsIndex> index = open_fts_index(std::string_view("file://localhost/nonexistent/x.idx"));
  ASSERT_FALSE(index.has_value());
  EXPECT_EQ(index.error(), MdxError::general("FTS index not found. Checked for: /nonexistent/x.idx"));
}

}  // namespace
}  // namespace mdx

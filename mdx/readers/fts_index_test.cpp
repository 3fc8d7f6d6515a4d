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

namespace mdx {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "ftsidx-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string file(std::string_view name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// Writes a small index with the engine itself: one document per text.
void build_index(const std::string& folder, const std::vector<std::wstring>& texts) {
  using namespace Lucene;
  fs::create_directories(folder);
  FSDirectoryPtr dir = FSDirectory::open(to_lucene_string(folder));
  IndexWriterPtr writer = newLucene<IndexWriter>(
      dir, newLucene<StandardAnalyzer>(LuceneVersion::LUCENE_CURRENT), true,
      IndexWriter::MaxFieldLengthLIMITED);
  for (const std::wstring& text : texts) {
    DocumentPtr doc = newLucene<Document>();
    doc->add(newLucene<Field>(L"body", text, Field::STORE_YES, Field::INDEX_ANALYZED));
    writer->addDocument(doc);
  }
  writer->optimize();
  writer->close();
  dir->close();
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Packs every file of `folder` (flat, as the engine writes it) into a zip archive.
void zip_folder(const std::string& folder, const std::string& zip_path, int method,
                const std::vector<std::string>& leave_out = {}) {
  zipFile zf = zipOpen64(zip_path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zf, nullptr);
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (std::find(leave_out.begin(), leave_out.end(), name) != leave_out.end()) continue;
    const std::string data = read_file(entry.path());
    zip_fileinfo info{};
    ASSERT_EQ(zipOpenNewFileInZip64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                    method == 0 ? 0 : Z_BEST_COMPRESSION, 0),
              ZIP_OK);
    if (!data.empty()) {
      ASSERT_EQ(zipWriteInFileInZip(zf, data.data(), static_cast<unsigned>(data.size())), ZIP_OK);
    }
    ASSERT_EQ(zipCloseFileInZip(zf), ZIP_OK);
  }
  ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);
}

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

  TempDir tmp_;
};

// ---- opening ----

TEST_F(FtsIndexTest, OpensAnIndexFolder) {
  const std::string folder = tmp_.file("Lexicon.idx");
  build_index(folder, texts());
  Result<FtsIndex> index = open_fts_index(file_url(folder));
  ASSERT_TRUE(index.has_value()) << index.error().describe();
  Result<int64_t> count = index->document_count();
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(*count, 3);
}

TEST_F(FtsIndexTest, OpensAFolderWhosePathNeedsEscaping) {
  const std::string folder = tmp_.file("My Dict \xE4\xB8\xAD.idx");
  build_index(folder, texts());
  const std::string url = file_url(folder);
  EXPECT_THAT(url, HasSubstr("My%20Dict%20%E4%B8%AD.idx"));
  Result<FtsIndex> index = open_fts_index(url);
  ASSERT_TRUE(index.has_value()) << index.error().describe();
  EXPECT_EQ(*index->document_count(), 3);
}

TEST_F(FtsIndexTest, OpensAStoredZipArchive) {
  build_index(tmp_.file("build"), texts());
  const std::string archive = tmp_.file("Lexicon.idx");
  zip_folder(tmp_.file("build"), archive, 0);
  Result<FtsIndex> index = open_fts_index(*Url::from_file_path(archive));
  ASSERT_TRUE(index.has_value()) << index.error().describe();
  EXPECT_EQ(*index->document_count(), 3);

  // The index stays usable while it lives, and survives a move.
  FtsIndex moved = std::move(index).value();
  EXPECT_EQ(*moved.document_count(), 3);
}

// ---- failures ----

TEST_F(FtsIndexTest, DeflatedArchiveDoesNotOpen) {
  build_index(tmp_.file("build"), texts());
  const std::string archive = tmp_.file("Lexicon.idx");
  zip_folder(tmp_.file("build"), archive, Z_DEFLATED);
  Result<FtsIndex> index = open_fts_index(file_url(archive));
  ASSERT_FALSE(index.has_value());
  EXPECT_EQ(index.error().kind(), MdxErrorKind::kGeneral);
  EXPECT_THAT(index.error().text(), StartsWith("Failed to open packed FTS index: "));
}

TEST_F(FtsIndexTest, ArchiveMissingAnIndexFileDoesNotOpen) {
  build_index(tmp_.file("build"), texts());
  std::vector<std::string> data_files;
  for (const fs::directory_entry& e : fs::directory_iterator(tmp_.file("build"))) {
    const std::string name = e.path().filename().string();
    if (name.rfind("segments", 0) != 0 && name != "write.lock") data_files.push_back(name);
  }
  ASSERT_FALSE(data_files.empty());
  const std::string archive = tmp_.file("Lexicon.idx");
  zip_folder(tmp_.file("build"), archive, 0, data_files);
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

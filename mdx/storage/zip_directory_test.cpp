#include "mdx/storage/zip_directory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <lucene++/LuceneHeaders.h>
#include <lucene++/Lock.h>

#include "tests/fixtures/temp_dir.h"

namespace mdx {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- archives written with minizip's writer ----

struct MinizipEntry {
  MinizipEntry(std::string n, std::string d, int m = 0, bool z = false, std::string extra = {})
      : name(std::move(n)), data(std::move(d)), method(m), zip64(z), local_extra(std::move(extra)) {}

  std::string name;
  std::string data;
  int method;               // 0 stored, Z_DEFLATED
  bool zip64;               // ZIP64 extra fields in the headers
  std::string local_extra;  // extra field bytes of the local header
};

void write_minizip(const std::string& path, const std::vector<MinizipEntry>& entries) {
  zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zf, nullptr);
  for (const MinizipEntry& e : entries) {
    zip_fileinfo info{};
    ASSERT_EQ(zipOpenNewFileInZip64(zf, e.name.c_str(), &info,
                                    e.local_extra.empty() ? nullptr : e.local_extra.data(),
                                    static_cast<uInt>(e.local_extra.size()), nullptr, 0, nullptr,
                                    e.method, e.method == 0 ? 0 : Z_DEFAULT_COMPRESSION,
                                    e.zip64 ? 1 : 0),
              ZIP_OK);
    if (!e.data.empty()) {
      ASSERT_EQ(zipWriteInFileInZip(zf, e.data.data(), static_cast<unsigned>(e.data.size())), ZIP_OK);
    }
    ASSERT_EQ(zipCloseFileInZip(zf), ZIP_OK);
  }
  ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);
}

// ---- archives built byte by byte, for the forms minizip's writer does not make ----

void put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}
void put64(std::string& s, uint64_t v) {
  put32(s, static_cast<uint32_t>(v));
  put32(s, static_cast<uint32_t>(v >> 32));
}

struct RawEntry {
  RawEntry(std::string n, std::string d, uint16_t f = 0, std::optional<uint64_t> declared = {})
      : name(std::move(n)), data(std::move(d)), flags(f), declared_size(declared) {}

  std::string name;
  std::string data;
  uint16_t flags;                         // general purpose flags; bit 0: encrypted
  std::optional<uint64_t> declared_size;  // size written in the headers, if not data.size()
};

enum class Zip64 { kNo, kSizes, kAll, kOffset };

// A zip archive of stored entries. With Zip64::kSizes the sizes, with kAll also the local header
// offsets, with kOffset only the offsets, live in ZIP64 extra fields, and the archive ends with
// the ZIP64 end-of-central-directory record and its locator.
std::string raw_zip(const std::vector<RawEntry>& entries, Zip64 mode) {
  const bool zip64 = mode != Zip64::kNo;
  const bool zip64_sizes = mode == Zip64::kSizes || mode == Zip64::kAll;
  const bool zip64_offset = mode == Zip64::kAll || mode == Zip64::kOffset;
  std::string out;
  std::string central;
  for (const RawEntry& e : entries) {
    const uint64_t size = e.declared_size.value_or(e.data.size());
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    const uint64_t local_offset = out.size();
    const uint16_t version = zip64 ? 45 : 20;

    put32(out, 0x04034b50);
    put16(out, version);
    put16(out, e.flags);
    put16(out, 0);  // stored
    put16(out, 0);       // time
    put16(out, 0x21);    // date: 1980-01-01
    put32(out, crc);
    put32(out, zip64_sizes ? 0xFFFFFFFF : static_cast<uint32_t>(size));
    put32(out, zip64_sizes ? 0xFFFFFFFF : static_cast<uint32_t>(size));
    put16(out, static_cast<uint32_t>(e.name.size()));
    put16(out, zip64_sizes ? 20 : 0);
    out += e.name;
    if (zip64_sizes) {
      put16(out, 0x0001);
      put16(out, 16);
      put64(out, size);
      put64(out, size);
    }
    out += e.data;

    put32(central, 0x02014b50);
    put16(central, version);
    put16(central, version);
    put16(central, e.flags);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, crc);
    put32(central, zip64_sizes ? 0xFFFFFFFF : static_cast<uint32_t>(size));
    put32(central, zip64_sizes ? 0xFFFFFFFF : static_cast<uint32_t>(size));
    put16(central, static_cast<uint32_t>(e.name.size()));
    const uint16_t zip64_field = (zip64_sizes ? 16 : 0) + (zip64_offset ? 8 : 0);
    put16(central, zip64_field == 0 ? 0 : 4 + zip64_field);
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, 0);  // external attributes
    put32(central, zip64_offset ? 0xFFFFFFFF : static_cast<uint32_t>(local_offset));
    central += e.name;
    if (zip64_field != 0) {
      put16(central, 0x0001);
      put16(central, zip64_field);
      if (zip64_sizes) {
        put64(central, size);
        put64(central, size);
      }
      if (zip64_offset) put64(central, local_offset);
    }
  }
  const uint64_t cd_offset = out.size();
  out += central;
  if (zip64) {
    const uint64_t eocd64_offset = out.size();
    put32(out, 0x06064b50);
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, entries.size());
    put64(out, entries.size());
    put64(out, central.size());
    put64(out, cd_offset);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, eocd64_offset);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, zip64 ? 0xFFFF : static_cast<uint32_t>(entries.size()));
  put16(out, zip64 ? 0xFFFF : static_cast<uint32_t>(entries.size()));
  put32(out, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(central.size()));
  put32(out, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(cd_offset));
  put16(out, 0);
  return out;
}

std::string bytes_of(const DirectoryResult<SharedBytes>& r) {
  EXPECT_TRUE(r.has_value()) << (r.has_value() ? "" : r.error().describe());
  return r.has_value() ? *r.value() : std::string("<error>");
}

// Compares long byte strings without printing them.
::testing::AssertionResult same_bytes(const DirectoryResult<SharedBytes>& r, const std::string& expected) {
  if (!r.has_value()) return ::testing::AssertionFailure() << r.error().describe();
  const std::string& got = *r.value();
  if (got.size() != expected.size()) {
    return ::testing::AssertionFailure() << "size " << got.size() << ", expected " << expected.size();
  }
  const auto diff = std::mismatch(got.begin(), got.end(), expected.begin());
  if (diff.first != got.end()) {
    return ::testing::AssertionFailure() << "first difference at " << (diff.first - got.begin());
  }
  return ::testing::AssertionSuccess();
}

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + 7) & 0xFF);
  return s;
}

class ZipDirectoryTest : public ::testing::Test {
 protected:
  fixtures::TempDir tmp_;
  std::string zip_path_ = tmp_.file("index.idx");
};

// ---- entry selection and reading ----

TEST_F(ZipDirectoryTest, AdmitsOnlyStoredFiles) {
  write_minizip(zip_path_, {{"stored.bin", "stored bytes"},
                            {"deflated.bin", std::string(500, 'x'), Z_DEFLATED},
                            {"folder/", ""},
                            {"nested/file.txt", "in a folder"}});
  const ZipDirectoryPtr dir = ZipDirectory::create(zip_path_);
  EXPECT_TRUE(dir->file_exists("stored.bin"));
  EXPECT_TRUE(dir->file_exists("nested/file.txt"));
  EXPECT_FALSE(dir->file_exists("deflated.bin"));
  EXPECT_FALSE(dir->file_exists("folder/"));
  EXPECT_FALSE(dir->file_exists("folder"));
  EXPECT_EQ(bytes_of(dir->read_whole_file("stored.bin")), "stored bytes");
  EXPECT_EQ(bytes_of(dir->read_whole_file("nested/file.txt")), "in a folder");

  Lucene::HashSet<Lucene::String> names = dir->listAll();
  EXPECT_EQ(names.size(), 2);
  EXPECT_TRUE(names.contains(L"stored.bin"));
  EXPECT_TRUE(names.contains(L"nested/file.txt"));
}

TEST_F(ZipDirectoryTest, SkipsEncryptedAndBackslashFolderEntries) {
  write_file(zip_path_, raw_zip({{"secret.bin", "xxxx", /*flags=*/1},
                                 {"win\\folder\\", ""},
                                 {"plain.bin", "plain"}},
                                Zip64::kNo));
  const ZipDirectoryPtr dir = ZipDirectory::create(zip_path_);
  EXPECT_FALSE(dir->file_exists("secret.bin"));
  EXPECT_FALSE(dir->file_exists("win\\folder\\"));
  EXPECT_EQ(bytes_of(dir->read_whole_file("plain.bin")), "plain");
}

TEST_F(ZipDirectoryTest, DataOffsetAccountsForTheLocalExtraField) {
  // A local extra field the central directory does not repeat: only the local header tells
  // where the data starts.
  std::string extra;
  put16(extra, 0xCAFE);
  put16(extra, 5);
  extra += "12345";
  const std::string data = pattern(3000);
  write_minizip(zip_path_, {{"a.bin", "first"}, {"b.bin", data, 0, false, extra}});
  const ZipDirectoryPtr dir = ZipDirectory::create(zip_path_);
  EXPECT_TRUE(same_bytes(dir->read_whole_file("b.bin"), data));
  EXPECT_EQ(bytes_of(dir->read_whole_file("a.bin")), "first");
}

TEST_F(ZipDirectoryTest, ReadsZip64Archives) {
  const std::string data = pattern(70000);
  // minizip's ZIP64 extra fields in every header...
  write_minizip(zip_path_, {{"w.bin", data, 0, true}, {"v.bin", "small", 0, true}});
  ZipDirectoryPtr dir = ZipDirectory::create(zip_path_);
  EXPECT_TRUE(same_bytes(dir->read_whole_file("w.bin"), data));
  EXPECT_EQ(bytes_of(dir->read_whole_file("v.bin")), "small");

  // ...and archives whose sizes (and offsets) and end record are in their ZIP64 forms.
  for (Zip64 mode : {Zip64::kSizes, Zip64::kAll, Zip64::kOffset}) {
    SCOPED_TRACE(static_cast<int>(mode));
    const std::string raw_path = tmp_.file("raw64.idx");
    write_file(raw_path, raw_zip({{"one", "first entry"}, {"two", data}}, mode));
    dir = ZipDirectory::create(raw_path);
    EXPECT_EQ(bytes_of(dir->read_whole_file("one")), "first entry");
    EXPECT_TRUE(same_bytes(dir->read_whole_file("two"), data));
  }
}

TEST_F(ZipDirectoryTest, ReadsAnArchiveBehindPrependedBytes) {
  write_file(zip_path_, std::string(777, '#') + raw_zip({{"a", "alpha"}, {"b", "beta"}}, Zip64::kNo));
  const ZipDirectoryPtr dir = ZipDirectory::create(zip_path_);
  EXPECT_EQ(bytes_of(dir->read_whole_file("b")), "beta");
}

TEST_F(ZipDirectoryTest, LeavesOutEntriesWhoseDataRunsPastTheArchive) {
  // A stored entry that claims far more bytes than the archive holds must not be admitted (its
  // size would otherwise decide an allocation).
  write_file(zip_path_, raw_zip({{"huge", "tiny", 0, uint64_t{1} << 40}, {"ok", "fine"}}, Zip64::kAll));
  const ZipDirectoryPtr dir = ZipDirectory::create(zip_path_);
  EXPECT_FALSE(dir->file_exists("huge"));
  EXPECT_EQ(bytes_of(dir->read_whole_file("ok")), "fine");
}

TEST_F(ZipDirectoryTest, LaterEntryWithTheSameNameWins) {
  write_file(zip_path_, raw_zip({{"dup", "old"}, {"dup", "newer"}}, Zip64::kNo));
  EXPECT_EQ(bytes_of(ZipDirectory::create(zip_path_)->read_whole_file("dup")), "newer");
}

TEST_F(ZipDirectoryTest, BackslashesInTheAskedPathReadAsSlashes) {
  write_minizip(zip_path_, {{"a/b.json", "{}"}});
  const ZipDirectoryPtr dir = ZipDirectory::create(zip_path_);
  EXPECT_TRUE(dir->file_exists("a\\b.json"));
  EXPECT_EQ(bytes_of(dir->read_whole_file("a\\b.json")), "{}");
  EXPECT_TRUE(dir->fileExists(L"a\\b.json"));
}

TEST(ZipLookupName, ReplacesInvalidUtf8AndBackslashes) {
  EXPECT_EQ(zip_lookup_name("a\\b\\c"), "a/b/c");
  EXPECT_EQ(zip_lookup_name("x\xFFy"), "x\xEF\xBF\xBDy");
  EXPECT_EQ(zip_lookup_name("\xE4\xB8\xAD.txt"), "\xE4\xB8\xAD.txt");
  EXPECT_EQ(from_lucene_string(L"\u4E2D\U0001F600"), "\xE4\xB8\xAD\xF0\x9F\x98\x80");
  EXPECT_EQ(to_lucene_string("\xE4\xB8\xAD\xF0\x9F\x98\x80"), L"\u4E2D\U0001F600");
  EXPECT_EQ(from_lucene_string(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
}

// ---- ranges ----

TEST_F(ZipDirectoryTest, ReadRangeBoundaries) {
  const std::string data = pattern(100);
  write_minizip(zip_path_, {{"f", data}, {"empty", ""}});
  const ZipDirectoryPtr dir = ZipDirectory::create(zip_path_);
  DirectoryResult<std::shared_ptr<const ZipFileHandle>> handle = dir->file_handle("f");
  ASSERT_TRUE(handle.has_value());
  const ZipFileHandle& f = *handle.value();
  EXPECT_EQ(f.len(), 100u);
  EXPECT_FALSE(f.is_empty());
  EXPECT_EQ(bytes_of(f.read_range(10, 20)), data.substr(10, 10));
  EXPECT_EQ(bytes_of(f.read_range(100, 100)), "");
  EXPECT_TRUE(same_bytes(f.read_range(0, 100), data));

  const DirectoryError range{DirectoryErrorKind::kInvalidInput, "Range exceeds file size", {}};
  for (auto [start, end] : {std::pair<uint64_t, uint64_t>{0, 101}, {50, 40}, {101, 101}}) {
    DirectoryResult<SharedBytes> r = f.read_range(start, end);
    ASSERT_FALSE(r.has_value()) << start << ".." << end;
    EXPECT_EQ(r.error(), range);
  }

  DirectoryResult<std::shared_ptr<const ZipFileHandle>> empty = dir->file_handle("empty");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty.value()->is_empty());
  EXPECT_EQ(bytes_of(dir->read_whole_file("empty")), "");
}

TEST_F(ZipDirectoryTest, ReadOfAShrunkenArchiveFailsCleanly) {
  write_minizip(zip_path_, {{"f", pattern(4000)}});
  const ZipDirectoryPtr dir = ZipDirectory::create(zip_path_);
  DirectoryResult<std::shared_ptr<const ZipFileHandle>> handle = dir->file_handle("f");
  ASSERT_TRUE(handle.has_value());
  fs::resize_file(zip_path_, 100);
  DirectoryResult<SharedBytes> r = handle.value()->read_range(0, 4000);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, DirectoryErrorKind::kUnexpectedEof);

  DirectoryResult<SharedBytes> whole = dir->read_whole_file("f");
  ASSERT_FALSE(whole.has_value());
  EXPECT_EQ(whole.error().kind, DirectoryErrorKind::kUnexpectedEof);
  EXPECT_EQ(whole.error().path, "f");
}

TEST_F(ZipDirectoryTest, AsyncReadIsNotSupported) {
  write_minizip(zip_path_, {{"f", "data"}});
  DirectoryResult<std::shared_ptr<const ZipFileHandle>> handle =
      ZipDirectory::create(zip_path_)->file_handle("f");
  ASSERT_TRUE(handle.has_value());
  DirectoryResult<SharedBytes> r = handle.value()->read_range_async(0, 4).get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "Async read is not supported.");
}

TEST_F(ZipDirectoryTest, ConcurrentReadsShareNoPosition) {
  const std::string data = pattern(200000);
  write_minizip(zip_path_, {{"big", data}});
  const ZipDirectoryPtr dir = ZipDirectory::create(zip_path_);
  DirectoryResult<std::shared_ptr<const ZipFileHandle>> handle = dir->file_handle("big");
  ASSERT_TRUE(handle.has_value());
  const std::shared_ptr<const ZipFileHandle> f = handle.value();
  std::vector<std::thread> threads;
  std::vector<int> mismatches(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (uint64_t start = static_cast<uint64_t>(t) * 997; start + 5000 <= data.size(); start += 9973) {
        DirectoryResult<SharedBytes> r = f->read_range(start, start + 5000);
        if (!r.has_value() || *r.value() != data.substr(start, 5000)) ++mismatches[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_THAT(mismatches, ::testing::Each(0));
}

// ---- failures and the entry cache ----

TEST_F(ZipDirectoryTest, MissingEntryIsNotFoundWithThePath) {
  write_minizip(zip_path_, {{"f", "x"}});
  const ZipDirectoryPtr dir = ZipDirectory::create(zip_path_);
  DirectoryResult<std::shared_ptr<const ZipFileHandle>> r = dir->file_handle("dir\\nope");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), (DirectoryError{DirectoryErrorKind::kNotFound,
                                       "General error: Entry not found in zip: dir/nope",
                                       "dir\\nope"}));
  EXPECT_THROW(dir->openInput(L"nope"), Lucene::FileNotFoundException);
  EXPECT_THROW(dir->fileLength(L"nope"), Lucene::FileNotFoundException);
}

TEST_F(ZipDirectoryTest, ArchiveThatIsNotAZip) {
  write_file(zip_path_, "this is not a zip archive, just some text that is long enough");
  const ZipDirectoryPtr dir = ZipDirectory::create(zip_path_);
  EXPECT_FALSE(dir->file_exists("anything"));
  DirectoryResult<std::shared_ptr<const ZipFileHandle>> r = dir->file_handle("anything");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, DirectoryErrorKind::kNotFound);
  EXPECT_THAT(r.error().message, StartsWith("General error: Failed to read zip: "));
  EXPECT_THROW(dir->listAll(), Lucene::IOException);
  EXPECT_THAT(dir->debug_string(), HasSubstr("entry_cache: None"));
}

TEST_F(ZipDirectoryTest, ArchiveWithOnlySkippedEntriesIsEmpty) {
  write_minizip(zip_path_, {{"dir/", ""}, {"z.bin", "zzzz", Z_DEFLATED}});
  const ZipDirectoryPtr dir = ZipDirectory::create(zip_path_);
  EXPECT_FALSE(dir->file_exists("z.bin"));
  EXPECT_EQ(dir->listAll().size(), 0);
  EXPECT_THAT(dir->debug_string(), HasSubstr("entry_cache: Some({})"));
}

TEST_F(ZipDirectoryTest, FailedLoadIsRetriedOnNextUse) {
  const ZipDirectoryPtr dir = ZipDirectory::create(zip_path_);
  DirectoryResult<std::shared_ptr<const ZipFileHandle>> r = dir->file_handle("f");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message,
            "General error: Failed to open zip: No such file or directory (os error 2)");
  EXPECT_FALSE(dir->file_exists("f"));

  write_minizip(zip_path_, {{"f", "now here"}});
  EXPECT_TRUE(dir->file_exists("f"));
}

TEST_F(ZipDirectoryTest, CentralDirectoryIsReadOnceAndSharedByCopies) {
  write_minizip(zip_path_, {{"f", "first"}});
  const ZipDirectoryPtr dir = ZipDirectory::create(zip_path_);
  const ZipDirectoryPtr copy = dir->clone_boxed();
  EXPECT_EQ(copy->zip_path(), zip_path_);
  ASSERT_TRUE(dir->file_exists("f"));

  // Replace the archive: the loaded cache keeps answering for the directory and its copy.
  write_minizip(zip_path_, {{"g", "second"}});
  EXPECT_TRUE(copy->file_exists("f"));
  EXPECT_FALSE(copy->file_exists("g"));
  EXPECT_EQ(dir->debug_string(), copy->debug_string());

  // A copy made before any load shares the cache the original fills later.
  const ZipDirectoryPtr fresh = ZipDirectory::create(zip_path_);
  const ZipDirectoryPtr fresh_copy = fresh->clone_boxed();
  ASSERT_TRUE(fresh->file_exists("g"));
  write_minizip(zip_path_, {{"h", "third"}});
  EXPECT_TRUE(fresh_copy->file_exists("g"));
  EXPECT_FALSE(fresh_copy->file_exists("h"));
}

TEST_F(ZipDirectoryTest, WritesRefuse) {
  write_minizip(zip_path_, {{"f", "x"}});
  const ZipDirectoryPtr dir = ZipDirectory::create(zip_path_);
  const DirectoryError read_only{DirectoryErrorKind::kUnsupported, "ZipDirectory is read-only", "f"};
  DirectoryResult<void> del = dir->delete_file("f");
  ASSERT_FALSE(del.has_value());
  EXPECT_EQ(del.error(), read_only);
  DirectoryResult<void> open = dir->open_for_writing("f");
  ASSERT_FALSE(open.has_value());
  EXPECT_EQ(open.error(), read_only);
  DirectoryResult<void> whole = dir->write_whole_file("meta.json", "{}");
  ASSERT_FALSE(whole.has_value());
  EXPECT_EQ(whole.error(), (DirectoryError{DirectoryErrorKind::kUnsupported,
                                           "ZipDirectory is read-only: meta.json", {}}));
  EXPECT_TRUE(dir->sync().has_value());

  EXPECT_THROW(dir->createOutput(L"new"), Lucene::IOException);
  EXPECT_THROW(dir->deleteFile(L"f"), Lucene::IOException);
  EXPECT_THROW(dir->touchFile(L"f"), Lucene::IOException);
  try {
    dir->deleteFile(L"f");
  } catch (const Lucene::LuceneException& e) {
    EXPECT_EQ(from_lucene_string(e.getError()), "ZipDirectory is read-only (path: f)");
  }
  EXPECT_EQ(read_file(zip_path_).empty(), false);
  EXPECT_TRUE(dir->file_exists("f"));
}

TEST_F(ZipDirectoryTest, LockHoldsNothingAndMakesNoFile) {
  write_minizip(zip_path_, {{"f", "x"}});
  const ZipDirectoryPtr dir = ZipDirectory::create(zip_path_);
  Lucene::LockPtr lock = dir->makeLock(L"write.lock");
  EXPECT_TRUE(lock->obtain());
  EXPECT_TRUE(lock->obtain());  // holds nothing, so a second take succeeds as well
  lock->release();
  EXPECT_FALSE(dir->file_exists("write.lock"));
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(zip_path_).parent_path()),
                          fs::directory_iterator{}),
            1);
}

TEST_F(ZipDirectoryTest, DebugTexts) {
  write_minizip(zip_path_, {{"f", "abc"}});
  const ZipDirectoryPtr dir = ZipDirectory::create(zip_path_);
  EXPECT_EQ(dir->debug_string(),
            "ZipDirectory { zip_path: \"" + zip_path_ + "\", entry_cache: None }");
  DirectoryResult<std::shared_ptr<const ZipFileHandle>> handle = dir->file_handle("f");
  ASSERT_TRUE(handle.has_value());
  const ZipEntryInfo info = handle.value()->entry_info();
  EXPECT_EQ(info.size, 3u);
  EXPECT_EQ(info.debug_string(),
            "ZipEntryInfo { offset: " + std::to_string(info.offset) + ", size: 3 }");
  EXPECT_EQ(handle.value()->debug_string(),
            "ZipFileHandle { zip_path: \"" + zip_path_ + "\", entry_info: " + info.debug_string() + " }");
  EXPECT_EQ(dir->debug_string(), "ZipDirectory { zip_path: \"" + zip_path_ +
                                     "\", entry_cache: Some({\"f\": " + info.debug_string() + "}) }");
  EXPECT_EQ(from_lucene_string(dir->toString()), dir->debug_string());
}

// ---- the engine's read stream ----

TEST_F(ZipDirectoryTest, EngineInputReadsSeeksAndClones) {
  const std::string data = pattern(150000);  // more than one read buffer
  write_minizip(zip_path_, {{"pad", "padding"}, {"_0.cfs", data}});
  const ZipDirectoryPtr dir = ZipDirectory::create(zip_path_);
  EXPECT_EQ(dir->fileLength(L"_0.cfs"), 150000);

  Lucene::IndexInputPtr in = dir->openInput(L"_0.cfs");
  EXPECT_EQ(in->length(), 150000);
  std::string got(data.size(), '\0');
  in->readBytes(reinterpret_cast<uint8_t*>(got.data()), 0, static_cast<int32_t>(got.size()));
  EXPECT_EQ(got, data);

  in->seek(70000);
  EXPECT_EQ(in->readByte(), static_cast<uint8_t>(data[70000]));
  Lucene::IndexInputPtr twin = boost::dynamic_pointer_cast<Lucene::IndexInput>(in->clone());
  ASSERT_TRUE(twin);
  EXPECT_EQ(twin->getFilePointer(), 70001);
  in->seek(5);
  EXPECT_EQ(twin->readByte(), static_cast<uint8_t>(data[70001]));
  EXPECT_EQ(in->readByte(), static_cast<uint8_t>(data[5]));

  in->seek(149999);
  in->readByte();
  EXPECT_THROW(in->readByte(), Lucene::IOException);
  twin->close();
  in->close();
}

}  // namespace
}  // namespace mdx

#include "mdx/utils/io_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mdx/utils/url_utils.h"
#include "tests/support/permissions.h"

namespace mdx {
namespace {

namespace fs = std::filesystem;

// A file whose byte at offset i is (i * 7 + i / 251) & 0xFF, so misplaced reads show.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

class IoUtilsTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) / ("io_utils_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& content) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  BufferedFileReader open(const std::string& path) {
    auto r = BufferedFileReader::open(path);
    EXPECT_TRUE(r.has_value()) << path;
    return std::move(r).value();
  }

  fs::path dir_;
};

TEST_F(IoUtilsTest, ReadsAndSeeksAcrossTheBuffer) {
  const std::string data = pattern(3 * BufferedFileReader::kBufferSize + 123);
  BufferedFileReader r = open(write("data.bin", data));
  EXPECT_EQ(r.file_size(), data.size());

  // (seek to, read length): inside the first buffer, across its end, backwards, large reads
  // that bypass the buffer, and a read cut short by the end of the file.
  struct Step {
    uint64_t seek;
    size_t len;
  };
  const Step steps[] = {
      {0, 10},     {10, 100},   {8190, 5},  {3, 4},      {8192, 1},
      {100, 20000}, {5, 8192},   {24000, 1000}, {data.size() - 1, 1},
  };
  for (const Step& s : steps) {
    ASSERT_TRUE(r.seek(s.seek).has_value());
    std::string buf(s.len, '\0');
    auto got = r.read(buf.data(), buf.size());
    ASSERT_TRUE(got.has_value());
    size_t want = std::min<uint64_t>(s.len, data.size() - s.seek);
    ASSERT_EQ(*got, want) << s.seek;
    EXPECT_EQ(buf.substr(0, *got), data.substr(s.seek, want)) << s.seek;
    EXPECT_EQ(r.position(), s.seek + want);
    EXPECT_EQ(r.remaining(), data.size() - s.seek - want);
  }
  // At and past the end a read returns nothing.
  char c;
  ASSERT_TRUE(r.seek(data.size() + 10).has_value());
  EXPECT_EQ(*r.read(&c, 1), 0u);
  EXPECT_EQ(r.remaining(), 0u);
}

TEST_F(IoUtilsTest, SequentialSmallReadsMatchTheFile) {
  const std::string data = pattern(20000);
  BufferedFileReader r = open(write("seq.bin", data));
  std::string out;
  for (size_t n = 1; out.size() < data.size(); n = n % 37 + 1) {
    auto chunk = read_exact_bytes(r, std::min<uint64_t>(n, r.remaining()));
    ASSERT_TRUE(chunk.has_value());
    out += *chunk;
  }
  EXPECT_EQ(out, data);
}

TEST_F(IoUtilsTest, ReadExactBytesRefusesSizesBeyondTheEnd) {
  BufferedFileReader r = open(write("short.bin", "0123456789"));
  ASSERT_TRUE(r.seek(4).has_value());
  for (uint64_t n : {uint64_t{7}, uint64_t{1} << 40, UINT64_MAX}) {
    auto got = read_exact_bytes(r, n);
    ASSERT_FALSE(got.has_value()) << n;
    EXPECT_TRUE(got.error().is_unexpected_eof());
    EXPECT_EQ(got.error().describe(), "IO error: failed to fill whole buffer");
    EXPECT_EQ(r.position(), 4u);  // nothing consumed
  }
  EXPECT_EQ(*read_exact_bytes(r, 6), "456789");
  EXPECT_EQ(*read_exact_bytes(r, 0), "");
  EXPECT_FALSE(read_exact_bytes(r, 1).has_value());
}

TEST_F(IoUtilsTest, ReadsPastTheEndNameThePartOfTheFile) {
  BufferedFileReader r = open(write("named.bin", "0123456789"));
  ASSERT_TRUE(r.seek(4).has_value());
  const std::string eof = "IO error: failed to fill whole buffer: the file ends after 10 bytes, ";
  EXPECT_EQ(read_exact_bytes(r, 7, FilePart{"the key-block index"}).error().describe(),
            eof + "inside the key-block index (7 bytes at offset 4)");
  EXPECT_EQ(r.position(), 4u);
  EXPECT_EQ(check_within_file(r, 10, 1, FilePart{"record block", 2, 5}).error().describe(),
            eof + "before record block 2 of 5 (1 bytes at offset 10)");
  EXPECT_EQ(check_within_file(r, 3, UINT64_MAX, FilePart{"the key blocks"}).error().describe(),
            eof + "inside the key blocks (18446744073709551615 bytes at offset 3)");
  EXPECT_TRUE(check_within_file(r, 3, 7, FilePart{"the key blocks"}).has_value());
  EXPECT_TRUE(check_within_file(r, 10, 0, FilePart{"the key blocks"}).has_value());
  EXPECT_EQ(*read_exact_bytes(r, 6, FilePart{"the key-block index"}), "456789");
}

TEST_F(IoUtilsTest, EmptyFileFailsTheFirstRead) {
  BufferedFileReader r = open(write("empty.mdx", ""));
  auto got = read_exact_bytes(r, 4);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().describe(), "IO error: failed to fill whole buffer");
}

TEST_F(IoUtilsTest, ReadExactFailsAtTheEnd) {
  BufferedFileReader r = open(write("five.bin", "abcde"));
  char buf[8];
  auto res = r.read_exact(buf, 8);
  ASSERT_FALSE(res.has_value());
  EXPECT_TRUE(res.error().is_unexpected_eof());
}

TEST_F(IoUtilsTest, MovedReaderKeepsItsPosition) {
  BufferedFileReader r = open(write("move.bin", "abcdefgh"));
  EXPECT_EQ(*read_exact_bytes(r, 3), "abc");
  BufferedFileReader moved = std::move(r);
  EXPECT_EQ(*read_exact_bytes(moved, 5), "defgh");
  BufferedFileReader other = open(write("other.bin", "xy"));
  other = std::move(moved);
  EXPECT_EQ(other.position(), 8u);
}

TEST_F(IoUtilsTest, OpenUrlFileOpensTheNamedFile) {
  std::string path = write("My Dict.mdx", "header");
  auto url = Url::from_file_path(path);
  ASSERT_TRUE(url.has_value());
  ASSERT_EQ(url->path().find(' '), std::string::npos);
  auto r = open_url_file(*url);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*read_exact_bytes(*r, 6), "header");
}

TEST_F(IoUtilsTest, OpenUrlFileFailures) {
  auto http = open_url_file(*Url::parse("http://example.com/a.mdx"));
  ASSERT_FALSE(http.has_value());
  EXPECT_EQ(http.error().describe(), "Invalid data format: Unsupported scheme: http");

  auto missing = open_url_file(*Url::from_file_path((dir_ / "missing.mdx").string()));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), MdxErrorKind::kIo);
  EXPECT_EQ(missing.error().io_kind(), IoErrorKind::kNotFound);
  EXPECT_EQ(missing.error().describe(), "IO error: No such file or directory (os error 2)");

  auto bad_utf8 = open_url_file(*Url::parse("file:///tmp/%FF.mdx"));
  ASSERT_FALSE(bad_utf8.has_value());
  EXPECT_EQ(bad_utf8.error().kind(), MdxErrorKind::kInvalidDataFormat);

  // The part before the NUL names the file just written.
  const Url written = *Url::from_file_path(write("written", "x"));
  auto nul = open_url_file(*Url::parse(written.to_string() + "%00.mdx"));
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().kind(), MdxErrorKind::kIo);

  auto dir = open_url_file(*Url::from_file_path(dir_.string()));
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().describe(), "IO error: Is a directory (os error 21)");
}

TEST_F(IoUtilsTest, NamedPipeOpensWithoutAWriterAndReadsAsEmpty) {
  const std::string path = (dir_ / "pipe.mdx").string();
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  BufferedFileReader r = open(path);
  EXPECT_EQ(r.file_size(), 0u);
  auto got = read_exact_bytes(r, 4);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().describe(), "IO error: failed to fill whole buffer");
}

TEST_F(IoUtilsTest, UnreadableFileIsAnIoError) {
  std::string path = write("locked.mdx", "x");
  ::chmod(path.c_str(), 0);
  // Root reads every file: the open runs on a thread that has given up that power.
  bool dropped = false;
  std::optional<Result<BufferedFileReader>> r;
  std::thread([&] {
    dropped = quillory::drop_permission_override();
    r.emplace(BufferedFileReader::open(path));
  }).join();
  if (!dropped && ::geteuid() == 0) GTEST_SKIP() << "root's power to read every file cannot be dropped";
  ASSERT_FALSE(r->has_value());
  EXPECT_EQ(r->error().io_kind(), IoErrorKind::kPermissionDenied);
}

// A listing kept for a folder that has not changed for a while is given again, and any change
// to the folder's names (added, removed, renamed) is seen at the next look.
TEST_F(IoUtilsTest, FolderNamesAreKeptWhileTheFolderIsUnchanged) {
  const fs::path folder = dir_ / "listed";
  fs::create_directories(folder);
  std::ofstream(folder / "d.mdd") << "x";
  std::ofstream(folder / "D.1.mdd") << "x";
  std::ofstream(folder / "other.mdd") << "x";
  // The folder's time set back, each time to another moment, as if its last change were long
  // past (a real change stamps the folder with the moment it happens, after any listing).
  int hours = 0;
  auto settle = [&] { fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::hours(++hours)); };
  auto names = [&] {
    std::optional<std::vector<std::string>> listed = list_folder_names(folder.string() + "/", "d.");
    EXPECT_TRUE(listed.has_value());
    std::vector<std::string> sorted = listed.value_or(std::vector<std::string>{});
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  };
  settle();
  EXPECT_EQ(names(), (std::vector<std::string>{"D.1.mdd", "d.mdd"}));
  EXPECT_EQ(names(), (std::vector<std::string>{"D.1.mdd", "d.mdd"}));
  std::ofstream(folder / "d.2.mdd") << "x";
  EXPECT_EQ(names(), (std::vector<std::string>{"D.1.mdd", "d.2.mdd", "d.mdd"}));
  settle();
  EXPECT_EQ(names(), (std::vector<std::string>{"D.1.mdd", "d.2.mdd", "d.mdd"}));
  fs::rename(folder / "D.1.mdd", folder / "x.1.mdd");
  EXPECT_EQ(names(), (std::vector<std::string>{"d.2.mdd", "d.mdd"}));
  settle();
  fs::remove(folder / "d.mdd");
  EXPECT_EQ(names(), (std::vector<std::string>{"d.2.mdd"}));
  EXPECT_FALSE(list_folder_names((dir_ / "missing/").string(), "d.").has_value());
}

}  // namespace
}  // namespace mdx

#include "platform/os/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/permissions.h"

namespace quillory::os {
namespace {

namespace fs = std::filesystem;

class FilesTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quillory-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string read(const fs::path& p) {
    std::string text;
    EXPECT_EQ(read_file(p, &text), 0) << p;
    return text;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
};

TEST_F(FilesTest, PathExistsFollowsLinksAndRefusesNul) {
  const fs::path file = dir_ / "a.mdx";
  ASSERT_EQ(write_file(file, "x"), 0);
  fs::create_symlink(file, dir_ / "link.mdx");
  fs::create_symlink(dir_ / "gone", dir_ / "dangling.mdx");
  EXPECT_TRUE(path_exists(file.native()));
  EXPECT_TRUE(path_exists(dir_.native()));  // a folder counts
  EXPECT_TRUE(path_exists((dir_ / "link.mdx").native()));
  EXPECT_FALSE(path_exists((dir_ / "dangling.mdx").native()));
  EXPECT_FALSE(path_exists((dir_ / "missing.mdx").native()));
  // Cut at the NUL the name would be the existing file.
  EXPECT_FALSE(path_exists(file.native() + std::string("\0.tail", 6)));
  EXPECT_FALSE(path_exists(""));
}

TEST_F(FilesTest, WriteAppendRead) {
  fs::path p = dir_ / "a.txt";
  EXPECT_EQ(append_file(p, "one\n"), 0);  // creates
  EXPECT_EQ(append_file(p, "two\n"), 0);
  EXPECT_EQ(read(p), "one\ntwo\n");
  EXPECT_EQ(write_file(p, ""), 0);  // truncates
  EXPECT_EQ(read(p), "");
  std::string binary("\0\xff\n", 3);
  EXPECT_EQ(write_file(p, binary), 0);
  EXPECT_EQ(read(p), binary);
}

TEST_F(FilesTest, ReadFailuresCarryErrno) {
  std::string out = "stale";
  EXPECT_EQ(read_file(dir_ / "missing", &out), ENOENT);
  EXPECT_EQ(out, "");
  EXPECT_EQ(read_file(dir_, &out), EISDIR);
  EXPECT_EQ(error_text(ENOENT), "No such file or directory");
}

TEST_F(FilesTest, ReplaceKeepsModeAndLeavesNoTemporaryFile) {
  fs::path p = dir_ / "config.json";
  EXPECT_EQ(replace_file_atomically(p, "first"), 0);  // no old file: created
  ASSERT_EQ(chmod(p.c_str(), 0640), 0);
  EXPECT_EQ(replace_file_atomically(p, "second"), 0);
  EXPECT_EQ(read(p), "second");
  struct stat st {};
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(names(), std::vector<std::string>{"config.json"});
}

TEST_F(FilesTest, ReplaceThroughSymlinkKeepsTheLink) {
  fs::path real = dir_ / "real.json";
  fs::path link = dir_ / "link.json";
  ASSERT_EQ(write_file(real, "old"), 0);
  fs::create_symlink(real, link);
  EXPECT_EQ(replace_file_atomically(link, "new"), 0);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read(real), "new");
}

TEST_F(FilesTest, FailedReplaceLeavesTargetUntouched) {
  // A folder in the file's place, and a "folder" that is a regular file (root ignores modes).
  fs::path folder = dir_ / "taken";
  fs::create_directory(folder);
  EXPECT_EQ(replace_file_atomically(folder, "x"), EISDIR);
  EXPECT_TRUE(fs::is_directory(folder));

  fs::path plain = dir_ / "plain";
  ASSERT_EQ(write_file(plain, "keep"), 0);
  EXPECT_EQ(replace_file_atomically(plain / "config.json", "x"), ENOTDIR);
  EXPECT_EQ(read(plain), "keep");
  EXPECT_EQ(names(), (std::vector<std::string>{"plain", "taken"}));
}

TEST_F(FilesTest, ReadOnlyFileIsNotReplaced) {
  fs::path p = dir_ / "config.json";
  ASSERT_EQ(write_file(p, "old"), 0);
  ASSERT_EQ(chmod(p.c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);  // only the file's own mode stands in the way
  // Root may write any file, so the replace runs in a child as an ordinary user.
  EXPECT_EXIT(
      {
        become_ordinary_user();
        _exit(replace_file_atomically(p, "new"));
      },
      testing::ExitedWithCode(EACCES), "");
  EXPECT_EQ(read(p), "old");
  EXPECT_EQ(names(), std::vector<std::string>{"config.json"});
}

TEST_F(FilesTest, FullDiskMidWriteKeepsOldContent) {
  fs::path p = dir_ / "config.json";
  std::string old_text(100, 'o');
  ASSERT_EQ(replace_file_atomically(p, old_text), 0);

  // A file-size limit stands in for a full disk: the write fails part-way (EFBIG).
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  sighandler_t old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 10;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int status = replace_file_atomically(p, std::string(1000, 'n'));
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);

  EXPECT_EQ(status, EFBIG);
  EXPECT_EQ(read(p), old_text);
  EXPECT_EQ(names(), std::vector<std::string>{"config.json"});
}

}  // namespace
}  // namespace quillory::os

#include "platform/os/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/scoped_env.h"

namespace quillory::os {
namespace {

namespace fs = std::filesystem;

// Runs the test in a fresh folder and returns to the old current folder afterwards.
class CurrentDirTest : public testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    char pattern[] = "/tmp/quillory-paths-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path old_cwd_;
  fs::path dir_;
};

TEST(PathsTest, ExecutableIsThisTestProgram) {
  std::optional<fs::path> exe = executable_path();
  ASSERT_TRUE(exe.has_value());
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_EQ(exe->filename(), "paths_test");
  std::optional<fs::path> dir = executable_dir();
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(*dir, exe->parent_path());
  EXPECT_TRUE(fs::is_regular_file(*dir / "paths_test"));
}

TEST(PathsTest, TempDirFollowsAbsoluteTmpdirOnly) {
  ScopedEnv restore("TMPDIR");
  setenv("TMPDIR", "/var/tmp", 1);
  EXPECT_EQ(temp_dir(), "/var/tmp");
  setenv("TMPDIR", "relative/dir", 1);
  EXPECT_EQ(temp_dir(), "/tmp");
  setenv("TMPDIR", "", 1);
  EXPECT_EQ(temp_dir(), "/tmp");
  unsetenv("TMPDIR");
  EXPECT_EQ(temp_dir(), "/tmp");
}

TEST_F(CurrentDirTest, FollowsChdir) {
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  std::optional<fs::path> cwd = current_dir();
  ASSERT_TRUE(cwd.has_value());
  EXPECT_EQ(fs::canonical(*cwd), fs::canonical(dir_));
}

TEST_F(CurrentDirTest, RemovedFolderIsNoCurrentDir) {
  fs::path gone = dir_ / "gone";
  fs::create_directory(gone);
  ASSERT_EQ(chdir(gone.c_str()), 0);
  fs::remove(gone);
  EXPECT_FALSE(current_dir().has_value());
}

// The path helpers, in a fresh current folder.
using AbsolutePathTest = CurrentDirTest;

TEST_F(AbsolutePathTest, KeepsAbsoluteAndJoinsRelativeToTheCurrentDirectory) {
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  const std::string base = fs::current_path().native();
  EXPECT_EQ(absolute_path("/x/../y.mdx"), "/x/../y.mdx");
  EXPECT_EQ(absolute_path("a/b.mdx"), base + "/a/b.mdx");
  EXPECT_EQ(absolute_path("../b.mdx"), base + "/../b.mdx");
  EXPECT_EQ(absolute_path(""), base + "/");
}

TEST_F(AbsolutePathTest, RepairsMalformedUtf8) {
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  EXPECT_EQ(absolute_path("a\xFF.mdx"), fs::current_path().native() + "/a\xEF\xBF\xBD.mdx");
  EXPECT_EQ(absolute_path("/d/a\xFF.mdx"), "/d/a\xEF\xBF\xBD.mdx");
}

TEST_F(AbsolutePathTest, EverySpellingOfAFolderCanonicalizesToOnePath) {
  fs::create_directories(dir_ / "a" / "b");
  fs::create_directory_symlink(dir_ / "a", dir_ / "link");
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  const fs::path a = fs::canonical(dir_ / "a");
  struct Case {
    fs::path spelled, canonical;
  } const cases[] = {
      {dir_ / "a", a},
      {dir_ / "a/", a},
      {dir_ / "a/b/..", a},
      {dir_ / "./link", a},
      {"a", a},
      {dir_ / "a/not yet made/", a / "not yet made"},
      {"/", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(canonical_path(c.spelled), c.canonical) << c.spelled;
}

TEST(FileStemTest, FollowsTheStemRule) {
  struct Case {
    std::string path;
    std::optional<std::string> stem;
  };
  const Case cases[] = {
      {"/d/a.b.mdx", "a.b"},  {"/d/noext", "noext"},   {"/d/.mdx", ".mdx"},
      {"/d/x.", "x"},         {"rel.mdx", "rel"},      {"/d/x.mdx/", "x"},
      {"/d/x.mdx/.", "x"},    {"/d/中文.mdx", "中文"}, {"a b.c.mdx", "a b.c"},
      {"/", std::nullopt},    {"", std::nullopt},      {".", std::nullopt},
      {"/d/..", std::nullopt}, {"./", std::nullopt},   {"/d/\xFF.mdx", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(file_stem(c.path), c.stem) << c.path;
}

}  // namespace
}  // namespace quillory::os

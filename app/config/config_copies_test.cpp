#include "app/config/config_copies.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/clock.h"
#include "platform/os/files.h"
#include "tests/support/errno_of.h"
#include "tests/fixtures/temp_dir.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;

// 2024-03-05 07:08:09 UTC.
constexpr uint64_t kTicks = os::kUnixEpochTicks + uint64_t{1709622489} * os::kTicksPerSecond;

class ConfigCopiesTest : public testing::Test {
 protected:
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string read(const fs::path& path) const {
    os::OsResult<std::string> text = os::read_file(path);
    EXPECT_EQ(os::errno_of(text), 0) << path;
    return text.value_or("");
  }

  fixtures::TempDir tmp_;
  fs::path dir_ = tmp_.path();
};

TEST_F(ConfigCopiesTest, NamesCarryTheUtcSecondAndASequence) {
  EXPECT_EQ(config_copy_name(kTicks, 1), "dict_groups.json.20240305-070809.bak");
  EXPECT_EQ(config_copy_name(kTicks + os::kTicksPerSecond - 1, 1), "dict_groups.json.20240305-070809.bak");
  EXPECT_EQ(config_copy_name(kTicks, 12), "dict_groups.json.20240305-070809-12.bak");
}

TEST_F(ConfigCopiesTest, ManyCopiesInOneSecondKeepTheirOrderWhenOldOnesGo) {
  // Something that is not a file under a copy's name (an entry moved aside) is never removed.
  ASSERT_EQ(mkfifo((dir_ / "dict_groups.json.20240305-070808.bak").c_str(), 0600), 0);
  ASSERT_EQ(os::errno_of(os::write_file(dir_ / "dict_groups.json.bak", "not a copy's name")), 0);
  for (int i = 1; i <= 8; ++i) {
    TextResult<fs::path> copy = keep_config_copy(dir_, "bytes " + std::to_string(i), kTicks);
    ASSERT_TRUE(copy.has_value()) << copy.error();
    EXPECT_EQ(copy->filename(), config_copy_name(kTicks, i));  // never a freed name again
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"dict_groups.json.20240305-070808.bak",
                                               "dict_groups.json.20240305-070809-4.bak",
                                               "dict_groups.json.20240305-070809-5.bak",
                                               "dict_groups.json.20240305-070809-6.bak",
                                               "dict_groups.json.20240305-070809-7.bak",
                                               "dict_groups.json.20240305-070809-8.bak",
                                               "dict_groups.json.bak"}));
  EXPECT_EQ(read(dir_ / config_copy_name(kTicks, 8)), "bytes 8");

  // The next second's first copy is the newest: the oldest of this second goes.
  TextResult<fs::path> later = keep_config_copy(dir_, "later", kTicks + os::kTicksPerSecond);
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->filename(), "dict_groups.json.20240305-070810.bak");
  EXPECT_FALSE(fs::exists(dir_ / config_copy_name(kTicks, 4)));
  EXPECT_TRUE(fs::exists(dir_ / config_copy_name(kTicks, 5)));
}

TEST_F(ConfigCopiesTest, TheCopyJustMadeStaysWhateverTheOthersDates) {
  // Copies made while the clock was set years ahead sort after every copy made today.
  const uint64_t ahead = kTicks + uint64_t{10} * 365 * 86400 * os::kTicksPerSecond;
  for (int count : {4, 5, 6}) {
    SCOPED_TRACE(count);
    for (const std::string& name : names()) fs::remove(dir_ / name);
    for (int i = 0; i < count; ++i) ASSERT_EQ(os::errno_of(os::write_file(dir_ / config_copy_name(ahead + i * os::kTicksPerSecond, 1), "ahead")), 0);
    TextResult<fs::path> copy = keep_config_copy(dir_, "today", kTicks);
    ASSERT_TRUE(copy.has_value()) << copy.error();
    EXPECT_EQ(read(*copy), "today");
    EXPECT_EQ(names().size(), kKeptConfigCopies);
  }
}

TEST_F(ConfigCopiesTest, CopiesDatedAfterNowMakeRoomFirstThenTheOldest) {
  constexpr uint64_t kSecond = os::kTicksPerSecond;
  constexpr uint64_t kYear = uint64_t{365} * 86400 * kSecond;
  struct Case {
    const char* what;
    std::vector<uint64_t> there;  // the copies in the folder, by the times of their names
    std::vector<uint64_t> made;   // copies kept one after another, each at its time
    std::vector<uint64_t> kept;
  } const cases[] = {
      {"two bad starts in a row after four copies of a clock set ahead",
       {kTicks + 10 * kYear, kTicks + 11 * kYear, kTicks + 12 * kYear, kTicks + 13 * kYear},
       {kTicks, kTicks + kSecond},
       {kTicks, kTicks + kSecond, kTicks + 10 * kYear, kTicks + 11 * kYear, kTicks + 12 * kYear}},
      {"copies ahead go before old ones, furthest ahead first",
       {kTicks - 2 * kSecond, kTicks - kSecond, kTicks + kYear, kTicks + 2 * kYear, kTicks + 3 * kYear,
        kTicks + 4 * kYear},
       {kTicks},
       {kTicks - 2 * kSecond, kTicks - kSecond, kTicks, kTicks + kYear, kTicks + 2 * kYear}},
      {"one second ahead is ahead",
       {kTicks - 4 * kSecond, kTicks - 3 * kSecond, kTicks - 2 * kSecond, kTicks - kSecond, kTicks + kSecond},
       {kTicks},
       {kTicks - 4 * kSecond, kTicks - 3 * kSecond, kTicks - 2 * kSecond, kTicks - kSecond, kTicks}},
      {"with none ahead the oldest go",
       {kTicks - 5 * kSecond, kTicks - 4 * kSecond, kTicks - 3 * kSecond, kTicks - 2 * kSecond, kTicks - kSecond},
       {kTicks},
       {kTicks - 4 * kSecond, kTicks - 3 * kSecond, kTicks - 2 * kSecond, kTicks - kSecond, kTicks}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : names()) fs::remove(dir_ / name);
    for (uint64_t at : c.there) ASSERT_EQ(os::errno_of(os::write_file(dir_ / config_copy_name(at, 1), "there")), 0);
    for (uint64_t at : c.made) ASSERT_TRUE(keep_config_copy(dir_, "made", at).has_value());
    std::vector<std::string> kept;
    for (uint64_t at : c.kept) kept.push_back(config_copy_name(at, 1));
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(names(), kept);
  }
}

TEST_F(ConfigCopiesTest, FailuresAreReportedAndMovingAsideTakesAFreeName) {
  TextResult<fs::path> copy = keep_config_copy(dir_ / "missing", "x", kTicks);
  ASSERT_FALSE(copy.has_value());
  EXPECT_EQ(copy.error(), "No such file or directory");

  ASSERT_EQ(os::errno_of(os::write_file(dir_ / config_copy_name(kTicks, 1), "an earlier copy")), 0);
  ASSERT_EQ(mkfifo((dir_ / "dict_groups.json").c_str(), 0600), 0);
  TextResult<fs::path> moved = move_config_aside(dir_, kTicks);
  ASSERT_TRUE(moved.has_value()) << moved.error();
  EXPECT_EQ(moved->filename(), config_copy_name(kTicks, 2));
  EXPECT_EQ(os::file_kind(*moved), os::FileKind::kFifo);
  EXPECT_EQ(read(dir_ / config_copy_name(kTicks, 1)), "an earlier copy");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "dict_groups.json")));
  EXPECT_FALSE(move_config_aside(dir_, kTicks).has_value());  // nothing left to move
}

}  // namespace
}  // namespace quillory

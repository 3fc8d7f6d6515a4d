#include "app/core/config_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/base/text_result.h"
#include "app/config/config_file.h"
#include "app/core/log.h"
#include "platform/os/files.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/support/default_config_text.h"
#include "tests/support/errno_of.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/permissions.h"
#include "tests/support/sample_config.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;

class SaveConfigTest : public testing::Test {
 protected:
  void SetUp() override {
    state_ = make_state(dir_);
  }
  static std::shared_ptr<AppState> make_state(const fs::path& base) {
    return std::make_shared<AppState>(base, default_config(), VariantTable{}, base / kLogFileName);
  }
  std::string read(const fs::path& p) {
    os::OsResult<std::string> text = os::read_file(p);
    EXPECT_EQ(os::errno_of(text), 0) << p;
    return text.value_or("");
  }
  fs::path config_path() const { return dir_ / kConfigFileName; }

  fixtures::TempDir tmp_;
  fs::path dir_ = tmp_.path();
  std::shared_ptr<AppState> state_;
};

TEST_F(SaveConfigTest, WritesTheCurrentConfiguration) {
  save_config(*state_);
  EXPECT_EQ(read(config_path()), kDefaultConfigText);
  ASSERT_EQ(chmod(config_path().c_str(), 0600), 0);

  *state_->config.lock() = sample_config();
  save_config(*state_);
  EXPECT_EQ(read(config_path()), *serialize_config(sample_config()));
  struct stat st {};
  ASSERT_EQ(stat(config_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(take_pending_errors(*state_).empty());
  // Nothing but the configuration and the log is left in the folder.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
  EXPECT_THAT(names, testing::IsSubsetOf({std::string(kConfigFileName), std::string(kLogFileName)}));
}

TEST_F(SaveConfigTest, FailedWriteQueuesErrorNamingThePath) {
  // Root ignores file modes, so the failures come from the shape of the file system.
  fs::create_directory(config_path());
  save_config(*state_);
  EXPECT_TRUE(fs::is_directory(config_path()));

  fs::path plain = dir_ / "plain";
  ASSERT_EQ(os::errno_of(os::write_file(plain, "x")), 0);
  auto under_file = make_state(plain);
  save_config(*under_file);

  EXPECT_THAT(take_pending_errors(*state_),
              ElementsAre(PendingError{"保存配置失败", "写入 " + config_path().string() + " 失败：Is a directory", "warning"}));
  EXPECT_THAT(take_pending_errors(*under_file),
              ElementsAre(PendingError{"保存配置失败",
                                       "写入 " + (plain / kConfigFileName).string() + " 失败：Not a directory",
                                       "warning"}));
}

TEST_F(SaveConfigTest, ReadOnlyFileIsKeptAndNamed) {
  save_config(*state_);
  ASSERT_EQ(chmod(config_path().c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  *state_->config.lock() = sample_config();
  const PendingError expected{"保存配置失败", "写入 " + config_path().string() + " 失败：Permission denied",
                              "warning"};
  // Root may write any file, so the save runs in a child as an ordinary user.
  EXPECT_EXIT(
      {
        become_ordinary_user();
        save_config(*state_);
        _exit(take_pending_errors(*state_) == std::vector<PendingError>{expected} ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(read(config_path()), kDefaultConfigText);
}

TEST_F(SaveConfigTest, FullDiskKeepsTheOldFileWhole) {
  save_config(*state_);
  *state_->config.lock() = sample_config();

  // A file-size limit makes the write fail part-way, as a full disk would.
  {
    FileSizeLimit full_disk(64);
    ASSERT_TRUE(full_disk.active());
    save_config(*state_);
  }

  EXPECT_EQ(read(config_path()), kDefaultConfigText);
  EXPECT_THAT(take_pending_errors(*state_),
              ElementsAre(PendingError{"保存配置失败", "写入 " + config_path().string() + " 失败：File too large", "warning"}));
}

TEST_F(SaveConfigTest, SerializationFailureLeavesFileAlone) {
  save_config(*state_);
  state_->config.lock()->current_group = "\xff";
  save_config(*state_);
  EXPECT_EQ(read(config_path()), kDefaultConfigText);
  std::vector<PendingError> errors = take_pending_errors(*state_);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].title, "保存配置失败");
  EXPECT_THAT(errors[0].message, testing::StartsWith("序列化失败："));
}

TEST_F(SaveConfigTest, ConcurrentSavesAlwaysLeaveACompleteFile) {
  // Two writers change and save the configuration; a reader checks that every version it sees
  // on disk is a whole configuration that one of them saved.
  constexpr int kRounds = 150;
  auto config_for = [](int writer, int round) {
    AppConfig c = default_config();
    for (int i = 0; i <= round % 7; ++i)
      c.all_dicts.push_back({"/w" + std::to_string(writer) + "/" + std::to_string(i) + ".mdx", "词典"});
    c.current_group = "默认分组";
    c.excluded = {std::to_string(writer) + ":" + std::to_string(round)};
    return c;
  };
  std::atomic<int> running{2};
  auto writer = [&](int id) {
    for (int round = 0; round < kRounds; ++round) {
      *state_->config.lock() = config_for(id, round);
      save_config(*state_);
    }
    --running;
  };
  save_config(*state_);
  std::thread a(writer, 0), b(writer, 1);
  int reads = 0;
  std::string broken;  // the first file that was not one whole saved configuration
  do {
    const std::string text = os::read_file(config_path()).value_or("");
    TextResult<AppConfig> seen = Err(std::string("unreadable"));
    if (!text.empty()) seen = parse_app_config(text);
    int w = 0, round = -1;
    bool whole = seen.has_value() &&
                 (seen->excluded.empty() ||
                  (sscanf(seen->excluded[0].c_str(), "%d:%d", &w, &round) == 2 &&
                   *seen == config_for(w, round) && text == *serialize_config(*seen)));
    if (!whole && broken.empty()) broken = text.empty() ? "<empty>" : text;
    ++reads;
  } while (running > 0);
  a.join();
  b.join();
  EXPECT_GT(reads, 0);
  EXPECT_EQ(broken, "");
  EXPECT_TRUE(take_pending_errors(*state_).empty());
  const os::OsResult<std::string> last = os::read_file(config_path());
  ASSERT_EQ(os::errno_of(last), 0);
  EXPECT_TRUE(parse_app_config(*last).has_value());
}

TEST_F(SaveConfigTest, TheFileLeftByConcurrentSavesIsTheNewestConfiguration) {
  // Each writer adds to the shared configuration and saves, as two imports do. A save that
  // snapshotted before another writer's change must not be the one written last.
  constexpr int kWriters = 4;
  constexpr int kRounds = 25;
  std::vector<std::thread> writers;
  for (int id = 0; id < kWriters; ++id) {
    writers.emplace_back([&, id] {
      for (int round = 0; round < kRounds; ++round) {
        state_->config.lock()->all_dicts.push_back(
            {"/w" + std::to_string(id) + "/" + std::to_string(round) + ".mdx", "词典"});
        save_config(*state_);
      }
    });
  }
  for (std::thread& w : writers) w.join();
  const os::OsResult<std::string> text = os::read_file(config_path());
  ASSERT_EQ(os::errno_of(text), 0);
  TextResult<AppConfig> saved = parse_app_config(*text);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->all_dicts.size(), size_t{kWriters * kRounds});
  EXPECT_EQ(*saved, *state_->config.lock());
}

TEST_F(SaveConfigTest, GroupDictIdsCopiesTheCurrentGroup) {
  *state_->config.lock() = sample_config();
  EXPECT_THAT(group_dict_ids(*state_), ElementsAre("C:\\dicts\\英汉.mdx", "/d/q\"uote\n.mdx"));
  state_->config.lock()->current_group = "empty";
  EXPECT_TRUE(group_dict_ids(*state_).empty());
  state_->config.lock()->current_group = "gone";
  EXPECT_TRUE(group_dict_ids(*state_).empty());
}

}  // namespace
}  // namespace quillory

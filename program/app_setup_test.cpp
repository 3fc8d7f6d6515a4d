#include "program/app_setup.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/core/log.h"
#include "tests/fixtures/mdict_writer.h"
#include "tests/support/fake_desktop.h"
#include "tests/support/recording_app_handle.h"

namespace quillory {
namespace {

TEST(InitialLoadThreadTest, LoadsTheGroupInOrderQueuesEachFailureAndUpdatesThePage) {
  fixtures::TempDir dir;
  fixtures::DictDescription desc;
  desc.entries = {{"apple", "<b>apple</b>"}};
  const std::string good = dir.file("good.mdx");
  ASSERT_TRUE(fixtures::write_mdx(good, desc).has_value());
  const std::string broken = dir.file("broken.mdx");
  ASSERT_TRUE(fixtures::write_raw(broken, "not a dictionary at all").has_value());
  const std::string missing = dir.file("missing.mdx");

  AppConfig config;
  config.groups.insert_or_assign("g", std::vector<std::string>{broken, good, missing});
  config.groups.insert_or_assign("other", std::vector<std::string>{});
  config.current_group = "g";
  auto state = std::make_shared<AppState>(dir.path(), std::move(config), VariantTable{}, dir.file("quillory.log"));
  auto app = std::make_shared<RecordingAppHandle>();

  initial_load_thread(state, app);

  const std::vector<PendingError> errors = take_pending_errors(*state);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].title, "词典加载失败");
  EXPECT_TRUE(errors[0].message.starts_with(broken + ": 打开词典失败 " + broken + ": ")) << errors[0].message;
  EXPECT_EQ(errors[1].message, missing + ": 文件不存在: " + missing);
  EXPECT_EQ(errors[1].level, kWarningLevel);

  auto loaded = state->loaded_dicts.read();
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ(loaded->at(good).entry_count, 1u);

  const auto calls = app->js_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].fn, "updateUI");
  EXPECT_EQ(calls[0].args[0]["current"], "g");
}

TEST(SetupAppTest, HandsTheApplicationToTheLookUpOnceAndStartsBothThreads) {
  fixtures::TempDir dir;
  AppConfig config;
  config.groups.insert_or_assign("g", std::vector<std::string>{});
  config.current_group = "g";
  auto state = std::make_shared<AppState>(dir.path(), std::move(config), VariantTable{}, dir.file("quillory.log"));
  // The hotkey thread is never joined: what it uses lives on.
  static FakeDesktop desktop;
  static GlobalLookup lookup(desktop);
  auto first = std::make_shared<RecordingAppHandle>();
  auto second = std::make_shared<RecordingAppHandle>();
  EXPECT_TRUE(setup_app(state, first, &lookup).has_value());
  EXPECT_TRUE(setup_app(state, second, nullptr).has_value());
  ASSERT_TRUE(lookup.app_handle().has_value());
  EXPECT_EQ(lookup.app_handle()->handle, first);
  EXPECT_EQ(lookup.app_handle()->state, state);
  // The loading threads run on; each sends its updateUI. The hotkey thread installs its hook.
  while (first->js_calls("updateUI").empty() || second->js_calls("updateUI").empty() ||
         !desktop.hook_installed()) {
    std::this_thread::yield();
  }
}

}  // namespace
}  // namespace quillory

#include "app/commands/dict_info_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/core/log.h"
#include "app/core/page_functions.h"
#include "app/dict/reader_cache.h"
#include "platform/os/paths.h"
#include "tests/fixtures/mdict_writer.h"
#include "tests/support/command_fixture.h"
#include "tests/support/recording_app_handle.h"

namespace quillory {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

// Each case runs on a new thread, whose reader cache starts empty, as a request's thread does.
void on_new_thread(const std::function<void()>& body) { std::thread(body).join(); }

std::shared_ptr<AppState> make_state(const fixtures::TempDir& dir, AppConfig config = {}) {
  return std::make_shared<AppState>(dir.path(), std::move(config), VariantTable{},
                                    dir.file("quillory.log"));
}

// Notes how many errors were queued when each page call went out.
class ErrorCountingAppHandle : public RecordingAppHandle {
 public:
  explicit ErrorCountingAppHandle(AppState& state) : state_(state) {}
  TextResult<void> emit(std::string_view event, std::string_view payload) override {
    errors_at_emit.push_back(state_.pending_errors.lock()->size());
    return RecordingAppHandle::emit(event, payload);
  }
  std::vector<size_t> errors_at_emit;

 private:
  AppState& state_;
};

TEST(ShowDictInfoTest, SendsTheConfiguredNameAndTheInformation) {
  fixtures::TempDir dir;
  fixtures::DictDescription desc;
  desc.title = "Oxford";
  desc.entries = {{"a", "b"}};
  const std::string path = dir.file("ox.mdx");
  ASSERT_TRUE(fixtures::write_mdx(path, desc).has_value());
  AppConfig config;
  config.all_dicts = {{path, "牛津"}};
  auto state = make_state(dir, config);
  auto app = std::make_shared<ErrorCountingAppHandle>(*state);

  on_new_thread([&] { show_dict_info(state, app, path); });
  auto calls = app->js_calls(page_fn::kShowDictInfoModal);
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].args.size(), 2u);
  EXPECT_EQ(calls[0].args[0], "牛津");
  const std::string html = calls[0].args[1].get<std::string>();
  EXPECT_THAT(html, StartsWith("<p><b>文件路径:</b> <code style='word-break:break-all;'>" + path));
  EXPECT_THAT(html, HasSubstr("<b>标题:</b> Oxford <span"));
  EXPECT_TRUE(take_pending_errors(*state).empty());
}

TEST(ShowDictInfoTest, QueuesTheErrorFirstAndStillShowsTheDialog) {
  fixtures::TempDir dir;
  auto state = make_state(dir);
  auto app = std::make_shared<ErrorCountingAppHandle>(*state);
  // A relative id is made absolute, as the page may send one.
  const std::string relative = "missing dir/缺.mdx";
  const std::string path = os::absolute_path(relative);

  on_new_thread([&] { show_dict_info(state, app, relative); });
  auto calls = app->js_calls(page_fn::kShowDictInfoModal);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(app->errors_at_emit, std::vector<size_t>{1});
  EXPECT_EQ(calls[0].args[0], "缺");
  const std::string html = calls[0].args[1].get<std::string>();
  EXPECT_THAT(html, HasSubstr("词典文件未加载，无法读取 Header 信息。"));
  EXPECT_THAT(html, HasSubstr("⚠ 打开词典失败 " + path + ": "));

  std::vector<PendingError> errors = take_pending_errors(*state);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].title, "读取词典信息失败");
  EXPECT_THAT(errors[0].message, StartsWith("缺：打开词典失败 " + path + ": "));
  EXPECT_EQ(errors[0].level, kWarningLevel);
}

class DictInfoCommandTest : public CommandFixture {};

TEST_F(DictInfoCommandTest, TheCommandShowsTheDialogFromItsOwnThread) {
  const std::string id = add_dict("词典 一.mdx", {"a", "b"});
  make_state(AppConfig{});
  EXPECT_EQ(result("get_dict_info", {{"dictId", id}}), nlohmann::json(nullptr));
  app_->wait_for_js_calls(page_fn::kShowDictInfoModal, 1);
  state_->wait_for_threads();
  auto calls = app_->js_calls(page_fn::kShowDictInfoModal);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args[0], "词典 一");
  EXPECT_THAT(calls[0].args[1].get<std::string>(), HasSubstr("<li><b>词条数:</b> 2</li>"));
  EXPECT_EQ(thread_reader_cache().size(), 0u) << "opened on the command's thread, not this one";
}

TEST_F(DictInfoCommandTest, TheCommandAnswersAtOnceAndSavesNothing) {
  make_state(AppConfig{});
  // Answered at once; the information itself comes from its thread.
  EXPECT_EQ(result("get_dict_info", {{"dictId", "relative/x.mdx"}}), nlohmann::json(nullptr));
  state_->wait_for_threads();
  EXPECT_FALSE(std::filesystem::exists(config_path()));
}

}  // namespace
}  // namespace quillory

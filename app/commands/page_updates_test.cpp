#include "app/commands/page_updates.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/recording_app_handle.h"

namespace quillory {
namespace {

using nlohmann::json;

std::unique_ptr<AppState> make_state(AppConfig config = {}) {
  return std::make_unique<AppState>("/tmp", std::move(config), VariantTable{}, "/dev/null");
}

TEST(UpdateUiTest, SendsGroupsInMapOrderAndTheStoredCurrentName) {
  AppConfig config;
  config.groups.insert_or_assign("zeta", {"/d/a.mdx"});
  config.groups.insert_or_assign("alpha", {});
  config.current_group = "gone";
  auto state = make_state(config);
  RecordingAppHandle app;
  update_ui(*state, app);
  EXPECT_EQ(app.only_js_call_payload(),
            "{\"fn\":\"updateUI\",\"args\":[{\"current\":\"gone\",\"groups\":[{\"name\":\"zeta\"},"
            "{\"name\":\"alpha\"}]}]}");
}

TEST(RenderGroupViewTest, StatusesNamesAndOrder) {
  AppConfig config;
  config.all_dicts = {{"/d/a.mdx", "A"}, {"/d/b.mdx", "B"}, {"/d/c.mdx", "C"}, {"/d/a.mdx", "A2"}};
  config.groups.insert_or_assign("g", {"/d/b.mdx", "/d/a.mdx", "/d/lost.v1.mdx"});
  config.groups.insert_or_assign("h", {"/d/c.mdx"});
  config.current_group = "g";
  config.excluded = {"/d/a.mdx", "/d/c.mdx"};
  auto state = make_state(config);
  RecordingAppHandle app;
  render_group_view(*state, app);
  EXPECT_EQ(app.only_js_call_payload(),
            "{\"fn\":\"renderGroupView\",\"args\":["
            "[{\"id\":\"/d/a.mdx\",\"name\":\"A\",\"status\":\"active\"},"
            "{\"id\":\"/d/b.mdx\",\"name\":\"B\",\"status\":\"active\"},"
            "{\"id\":\"/d/c.mdx\",\"name\":\"C\",\"status\":\"excluded\"},"
            "{\"id\":\"/d/a.mdx\",\"name\":\"A2\",\"status\":\"active\"}],"
            "[{\"dicts\":[{\"id\":\"/d/b.mdx\",\"name\":\"B\"},{\"id\":\"/d/a.mdx\",\"name\":\"A\"},"
            "{\"id\":\"/d/lost.v1.mdx\",\"name\":\"lost.v1\"}],\"name\":\"g\"},"
            "{\"dicts\":[{\"id\":\"/d/c.mdx\",\"name\":\"C\"}],\"name\":\"h\"}],"
            "\"g\"]}");
}

TEST(RenderGroupViewTest, CurrentGroupNamingNoGroupMarksNothingActive) {
  AppConfig config;
  config.all_dicts = {{"/d/a.mdx", "A"}, {"/d/b.mdx", "B"}};
  config.groups.insert_or_assign("g", {"/d/a.mdx"});
  config.current_group = "missing";
  config.excluded = {"/d/b.mdx"};
  auto state = make_state(config);
  RecordingAppHandle app;
  render_group_view(*state, app);
  std::vector<RecordingAppHandle::JsCallRecord> calls = app.js_calls("renderGroupView");
  ASSERT_EQ(calls.size(), 1u);
  const json& args = calls[0].args;
  EXPECT_EQ(args[0][0]["status"], "none");
  EXPECT_EQ(args[0][1]["status"], "excluded");
  EXPECT_EQ(args[1].size(), 1u);
  EXPECT_EQ(args[2], "missing");
}

}  // namespace
}  // namespace quillory

#include "app/core/page_bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/recording_app_handle.h"

namespace quillory {
namespace {

using nlohmann::json;

TEST(CallJsTest, WritesCompactJsonWithFnFirstAndSortedArgumentObjects) {
  RecordingAppHandle app;
  json object;
  object["zeta"] = 1;
  object["alpha"] = "中文 \"q\"\n";
  call_js(app, "f\"n", json::array({object, 2, nullptr}));
  EXPECT_EQ(app.only_js_call_payload(),
            "{\"fn\":\"f\\\"n\",\"args\":[{\"alpha\":\"中文 \\\"q\\\"\\n\",\"zeta\":1},2,null]}");

  // The page side gets the texts back unchanged.
  std::vector<RecordingAppHandle::JsCallRecord> calls = app.js_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].fn, "f\"n");
  EXPECT_EQ(calls[0].args[0]["alpha"], "中文 \"q\"\n");
}

TEST(CallJsTest, NoArgumentsAndBrokenTexts) {
  RecordingAppHandle app;
  call_js(app, "finishAdvancedStatus", json::array());
  call_js(app, "x", json());
  call_js(app, "y", json("a\xff"));
  std::vector<RecordingAppHandle::Event> events = app.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].payload, "{\"fn\":\"finishAdvancedStatus\",\"args\":[]}");
  EXPECT_EQ(events[1].payload, "{\"fn\":\"x\",\"args\":[]}");
  EXPECT_EQ(events[2].payload, "{\"fn\":\"y\",\"args\":[\"a\xEF\xBF\xBD\"]}");
}

// Arguments already written go as they are, after fn written as call_js writes it.
TEST(CallJsTest, ArgumentsWrittenAheadGoUnchanged) {
  RecordingAppHandle app;
  send_js_call(app, JsCall{"updateResults", "[[{\"key\":\"中\"}],-1]"});
  send_js_call(app, JsCall{"f\"n\xff", "[]"});
  std::vector<RecordingAppHandle::Event> events = app.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "js_call");
  EXPECT_EQ(events[0].payload, "{\"fn\":\"updateResults\",\"args\":[[{\"key\":\"中\"}],-1]}");
  EXPECT_EQ(events[1].payload, "{\"fn\":\"f\\\"n\xEF\xBF\xBD\",\"args\":[]}");
}

TEST(CallJsTest, FailedEmissionIsDropped) {
  RecordingAppHandle app;
  app.set_failing(true);
  call_js(app, "updateUI", json::array());
  send_js_call(app, JsCall{"updateUI", "[]"});
  app.set_failing(false);
  EXPECT_TRUE(app.events().empty());
}

}  // namespace
}  // namespace quillory

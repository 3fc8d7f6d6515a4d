#include "app/commands/pending_errors_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/core/log.h"
#include "tests/support/command_fixture.h"

namespace quillory {
namespace {

using nlohmann::json;
using testing::ElementsAre;
using testing::IsEmpty;

class PendingErrorsCommandTest : public CommandFixture {
 protected:
  void SetUp() override {
    AppConfig config;
    config.groups = GroupMap{{"g1", {}}, {"g2", {}}};
    config.current_group = "g1";
    make_state(config);
  }
};

TEST_F(PendingErrorsCommandTest, TheFirstPendingErrorsCallAlsoSendsUpdateUi) {
  push_pending_error(**state_, "t1", "m1");
  push_pending_error(**state_, "t2", "m2");
  EXPECT_EQ(result("get_pending_errors"), (json{{"t1", "m1", "warning"}, {"t2", "m2", "warning"}}));
  EXPECT_TRUE((*state_)->ui_ready.load());
  EXPECT_THAT(app_->js_fns(), ElementsAre("updateUI"));
  EXPECT_EQ(app_->js_calls("updateUI")[0].args[0],
            (json{{"current", "g1"}, {"groups", {{{"name", "g1"}}, {{"name", "g2"}}}}}));

  app_->clear();
  EXPECT_EQ(result("get_pending_errors"), json::array());
  EXPECT_THAT(app_->js_calls(), IsEmpty());

  // A main page loaded anew after its web process was lost gets the groups from its first
  // call, and only from that one.
  for (int loss = 0; loss < 2; ++loss) {
    app_->clear();
    forget_page_ready(**state_);
    EXPECT_EQ(result("get_pending_errors"), json::array());
    EXPECT_EQ(result("get_pending_errors"), json::array());
    EXPECT_THAT(app_->js_fns(), ElementsAre("updateUI"));
    EXPECT_EQ(app_->js_calls("updateUI")[0].args[0]["current"], "g1");
  }
}

}  // namespace
}  // namespace quillory

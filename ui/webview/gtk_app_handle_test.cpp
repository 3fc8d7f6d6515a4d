#include "ui/webview/gtk_app_handle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <glib.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ui/webview/main_thread.h"

namespace quillory::shell {
namespace {

using testing::ElementsAre;

// A window whose page runs an event when the test says so (or at once, when told to).
class FakePage final : public HandleTarget {
 public:
  void deliver_event(const std::string& event, const std::string& payload_json, EventTaken taken) override {
    delivered.push_back(event + " " + payload_json);
    if (run_at_once) {
      taken();
    } else {
      running.push_back(std::move(taken));
    }
  }
  void show_file_dialog(FileDialogFilter, AppHandle::FilesPicked) override {}
  void show_folder_dialog(AppHandle::FolderPicked) override {}
  void show_devtools() override {}
  void present_window() override {}

  // The page has run the oldest event it was given.
  void run_oldest() {
    EventTaken taken = std::move(running.front());
    running.erase(running.begin());
    taken();
  }

  std::vector<std::string> delivered;
  std::vector<EventTaken> running;
  bool run_at_once = false;
};

// The test's thread is the main thread; work posted to it runs when the test turns the loop.
class GtkAppHandleTest : public testing::Test {
 protected:
  GtkAppHandleTest() {
    mark_main_thread();
    handle_->attach(&page_);
  }
  ~GtkAppHandleTest() override {
    handle_->detach();
    spin_until([] { return false; }, std::chrono::milliseconds(20));  // let posted work go
  }

  // Turns the main loop until done() or the time is up; whether done().
  template <typename Done>
  bool spin_until(Done done, std::chrono::milliseconds patience = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  FakePage page_;
  std::shared_ptr<GtkAppHandle> handle_ = std::make_shared<GtkAppHandle>("main");
};

TEST_F(GtkAppHandleTest, AtMostTwoEventsAreInThePageAndTheRestFollowInOrder) {
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(handle_->emit("js_call", std::to_string(i)).has_value());
  EXPECT_THAT(page_.delivered, ElementsAre("js_call 0", "js_call 1"));
  EXPECT_EQ(handle_->unfinished_events(), 5u);

  page_.run_oldest();
  EXPECT_THAT(page_.delivered, ElementsAre("js_call 0", "js_call 1", "js_call 2"));
  EXPECT_EQ(handle_->unfinished_events(), 4u);
  page_.run_oldest();
  page_.run_oldest();
  page_.run_oldest();
  EXPECT_EQ(page_.delivered.size(), 5u);
  EXPECT_EQ(handle_->unfinished_events(), 1u);
  page_.run_oldest();
  EXPECT_EQ(handle_->unfinished_events(), 0u);
  EXPECT_TRUE(page_.running.empty());
}

TEST_F(GtkAppHandleTest, EventsOfOtherThreadsComeThroughTheMainLoopAfterTheEarlierOnes) {
  ASSERT_TRUE(handle_->emit("js_call", "main").has_value());
  std::thread([this] {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(handle_->emit("js_call", "worker " + std::to_string(i)).has_value());
  }).join();
  EXPECT_EQ(handle_->unfinished_events(), 4u);
  page_.run_at_once = true;
  page_.run_oldest();
  ASSERT_TRUE(spin_until([&] { return handle_->unfinished_events() == 0; }));
  EXPECT_THAT(page_.delivered, ElementsAre("js_call main", "js_call worker 0", "js_call worker 1", "js_call worker 2"));
}

// A producer waiting for room wakes when the page takes events, not before; a wait on the main
// thread (which delivers them) only tells.
TEST_F(GtkAppHandleTest, AWaitEndsWhenThePageHasTakenEnough) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(handle_->emit("js_call", std::to_string(i)).has_value());
  EXPECT_FALSE(handle_->wait_for_unfinished_below(2, std::chrono::seconds(5)));
  std::promise<bool> waited;
  std::future<bool> woke = waited.get_future();
  std::thread producer([&] { waited.set_value(handle_->wait_for_unfinished_below(2, std::chrono::seconds(30))); });
  page_.run_oldest();  // 2 left: still waiting
  EXPECT_EQ(woke.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  page_.run_oldest();
  EXPECT_TRUE(woke.get());
  producer.join();

  std::thread([&] { EXPECT_FALSE(handle_->wait_for_unfinished_below(1, std::chrono::milliseconds(50))); }).join();
}

// An event the page never answers (a page that hangs, a web process gone) holds the queue only
// until its time-out.
TEST_F(GtkAppHandleTest, AnEventNeverAnsweredCountsAsTakenAfterItsTimeOut) {
  handle_->detach();
  handle_ = std::make_shared<GtkAppHandle>("main", std::chrono::milliseconds(200));
  handle_->attach(&page_);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(handle_->emit("js_call", std::to_string(i)).has_value());
  // The first two time out (a busy loop may run their time-outs in two turns), which lets the
  // third in.
  ASSERT_TRUE(spin_until([&] { return page_.delivered.size() == 3 && handle_->unfinished_events() == 1; }));
  // A late answer of a timed-out event changes nothing.
  page_.run_oldest();
  EXPECT_EQ(handle_->unfinished_events(), 1u);
  ASSERT_TRUE(spin_until([&] { return handle_->unfinished_events() == 0; }));
}

// Events the page runs at once (a page without listeners) go one after the other, however
// many there are.
TEST_F(GtkAppHandleTest, EventsRunAtOnceDoNotNest) {
  page_.run_at_once = true;
  std::thread([this] {
    for (int i = 0; i < 20000; ++i) ASSERT_TRUE(handle_->emit("js_call", "x").has_value());
  }).join();
  ASSERT_TRUE(spin_until([&] { return page_.delivered.size() == 20000; }));
  EXPECT_EQ(handle_->unfinished_events(), 0u);
}

TEST_F(GtkAppHandleTest, AClosedWindowRefusesEventsAndReleasesWaiters) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(handle_->emit("js_call", std::to_string(i)).has_value());
  std::promise<bool> waited;
  std::future<bool> woke = waited.get_future();
  std::thread producer([&] { waited.set_value(handle_->wait_for_unfinished_below(1, std::chrono::seconds(30))); });
  EXPECT_EQ(woke.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  handle_->detach();
  EXPECT_TRUE(woke.get());
  producer.join();
  EXPECT_FALSE(handle_->emit("js_call", "late").has_value());
  EXPECT_EQ(handle_->unfinished_events(), 0u);
  page_.run_oldest();  // the page's answer after the window went: nothing happens
  EXPECT_EQ(page_.delivered.size(), 2u);
}

}  // namespace
}  // namespace quillory::shell

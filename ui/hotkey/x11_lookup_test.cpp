// The double-Ctrl look-up's capture on a real X display, against another X client.
// GoogleTest before the X headers, whose None macro it cannot stand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/lookup/global_lookup.h"
#include "app/core/page_functions.h"
#include "tests/support/recording_app_handle.h"
#include "ui/hotkey/testing/x11_test_support.h"
#include "ui/hotkey/x11_desktop.h"
#include "ui/hotkey/x11_display.h"

namespace quillory {
namespace {

using hotkey::X11Display;
using hotkey::test_support::TestClient;

std::optional<std::string> read_clipboard(hotkey::Desktop& desktop) {
  if (!desktop.open_clipboard()) return std::nullopt;
  std::optional<std::string> text = desktop.clipboard_text();
  desktop.close_clipboard();
  return text;
}

// The copy wait, replaced by waiting for the program in front to have handled the keys (so
// the test does not depend on 200 ms being enough); other waits are kept.
GlobalLookup::Hooks wait_for_keys(std::function<void()> keys_handled) {
  GlobalLookup::Hooks hooks;
  hooks.sleep = [keys_handled = std::move(keys_handled)](uint32_t millis) {
    if (millis == kCopyWaitMillis) {
      keys_handled();
    } else {
      usleep(millis * 1000);
    }
  };
  return hooks;
}

TEST(X11LookupTest, CaptureFromAnotherProgram) {
  SKIP_WITHOUT_DISPLAY();
  struct Case {
    const char* name;
    std::optional<std::string> selection;  // what the other program copies on Ctrl+C
    std::string looked_up;
  } cases[] = {
      {"its selection's first line", "  looked-up words\nsecond line", "looked-up words"},
      {"nothing selected: the earlier text", std::nullopt, "earlier text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"owner", "earlier text"};
    if (c.selection) args.push_back(*c.selection);
    TestClient other(args);
    ASSERT_THAT(other.read_line(), testing::Optional(testing::StartsWith("ready ")));
    auto desktop = hotkey::make_x11_desktop();
    GlobalLookup lookup(*desktop, wait_for_keys([&] { EXPECT_EQ(other.read_line(), "keys"); }));
    auto app = std::make_shared<RecordingAppHandle>();
    ASSERT_TRUE(lookup.set_app_handle(LookupApp{app, nullptr}));

    lookup.capture_selected_text(*lookup.app_handle());

    auto lookups = app->js_calls(page_fn::kExternalSearchFromHotkey);
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0].args, nlohmann::json::array({c.looked_up}));
    EXPECT_TRUE(app->js_calls(page_fn::kCaptureInAppSelection).empty());
    EXPECT_EQ(app->brought_to_front(), 1);
    EXPECT_EQ(read_clipboard(*desktop), "earlier text");
  }
}

TEST(X11LookupTest, OwnWindowInFrontAsksThePage) {
  SKIP_WITHOUT_DISPLAY();
  TestClient other({"owner", "earlier text", "not this"});
  ASSERT_THAT(other.read_line(), testing::Optional(testing::StartsWith("ready ")));

  // This process's window takes the focus, as the program's window has it after a click.
  auto x = X11Display::open();
  ASSERT_TRUE(x);
  Display* d = x->get();
  Window mine = XCreateSimpleWindow(d, x->root(), 0, 0, 100, 100, 0, 0, 0);
  long pid = static_cast<long>(getpid());
  XChangeProperty(d, mine, x->atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  XSelectInput(d, mine, KeyReleaseMask | StructureNotifyMask);
  XMapWindow(d, mine);
  x->wait_for_event(X11Display::Clock::now() + std::chrono::seconds(5),
                    [&](XEvent& e) { return e.type == MapNotify && e.xmap.window == mine; });
  XSetInputFocus(d, mine, RevertToParent, CurrentTime);
  XSync(d, False);

  auto desktop = hotkey::make_x11_desktop();
  GlobalLookup lookup(*desktop, wait_for_keys([&] {
    // The keys went to this window, which copies nothing, as the webview with no selection.
    EXPECT_TRUE(x->wait_for_event(X11Display::Clock::now() + std::chrono::seconds(10), [&](XEvent& e) {
      return e.type == KeyRelease && XLookupKeysym(&e.xkey, 0) == XK_Control_L;
    }));
  }));
  auto app = std::make_shared<RecordingAppHandle>();
  ASSERT_TRUE(lookup.set_app_handle(LookupApp{app, nullptr}));

  lookup.capture_selected_text(*lookup.app_handle());

  EXPECT_EQ(app->js_calls(page_fn::kCaptureInAppSelection).size(), 1u);
  EXPECT_TRUE(app->js_calls(page_fn::kExternalSearchFromHotkey).empty());
  EXPECT_EQ(app->brought_to_front(), 0);
  EXPECT_EQ(read_clipboard(*desktop), "earlier text");
  XDestroyWindow(d, mine);
  XSync(d, False);
}

}  // namespace
}  // namespace quillory

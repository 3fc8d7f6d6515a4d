#include "ui/hotkey/x11_desktop.h"

// GoogleTest before the X headers, whose None macro it cannot stand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/keysym.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ui/hotkey/clipboard_owner.h"
#include "ui/hotkey/testing/x11_test_support.h"
#include "ui/hotkey/x11_display.h"
#include "ui/hotkey/x11_keys.h"
#include "ui/hotkey/x11_selection.h"

namespace quillory::hotkey {
namespace {

using test_support::TestClient;

std::optional<std::string> read_clipboard(Desktop& desktop) {
  if (!desktop.open_clipboard()) return std::nullopt;
  std::optional<std::string> text = desktop.clipboard_text();
  desktop.close_clipboard();
  return text;
}

// A window of this process, naming this process, as the program's own window would.
Window own_window(X11Display& x) {
  Window window = XCreateSimpleWindow(x.get(), x.root(), 0, 0, 100, 100, 0, 0, 0);
  long pid = static_cast<long>(getpid());
  XChangeProperty(x.get(), window, x.atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  return window;
}

void set_active_window(X11Display& x, std::optional<Window> window) {
  if (window) {
    XChangeProperty(x.get(), x.root(), x.atom("_NET_ACTIVE_WINDOW"), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&*window), 1);
  } else {
    XDeleteProperty(x.get(), x.root(), x.atom("_NET_ACTIVE_WINDOW"));
  }
  XSync(x.get(), False);
}

TEST(X11KeyHookTest, XtestKeysArriveFlaggedAsInjected) {
  SKIP_WITHOUT_DISPLAY();
  auto desktop = make_x11_desktop();
  ASSERT_EQ(desktop->install_key_hook(), std::nullopt);
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<KeyEvent> events;
  std::thread hook([&] {
    desktop->run_key_hook([&](const KeyEvent& event) {
      std::lock_guard<std::mutex> lock(mutex);
      events.push_back(event);
      arrived.notify_all();
    });
  });

  auto x = X11Display::open();
  ASSERT_TRUE(x);
  for (auto [vk, up] : {std::pair{kVkLControl, false}, {kVkLControl, true}, {kVkC, false}, {kVkC, true},
                        {kVkRControl, false}, {kVkRControl, true}}) {
    ASSERT_TRUE(send_virtual_key(x->get(), vk, up));
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    arrived.wait_for(lock, std::chrono::seconds(10), [&] { return events.size() >= 6; });
  }
  desktop->stop_key_hook();
  hook.join();

  ASSERT_EQ(events.size(), 6u);
  const std::vector<std::pair<uint16_t, bool>> expected = {
      {kVkLControl, false}, {kVkLControl, true}, {kVkC, false}, {kVkC, true},
      {kVkRControl, false}, {kVkRControl, true}};
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].virtual_key, expected[i].first) << i;
    EXPECT_EQ(events[i].key_up, expected[i].second) << i;
    EXPECT_TRUE(events[i].injected) << i;
  }
}

TEST(X11KeyHookTest, StopBeforeRunReturnsAtOnce) {
  SKIP_WITHOUT_DISPLAY();
  auto desktop = make_x11_desktop();
  ASSERT_EQ(desktop->install_key_hook(), std::nullopt);
  desktop->stop_key_hook();
  desktop->run_key_hook([](const KeyEvent&) {});
}

TEST(X11ForegroundTest, ActiveWindowElseFocus) {
  SKIP_WITHOUT_DISPLAY();
  auto x = X11Display::open();
  ASSERT_TRUE(x);
  set_active_window(*x, std::nullopt);
  TestClient other({"owner", "earlier"});
  ASSERT_THAT(other.read_line(), testing::Optional(testing::StartsWith("ready ")));
  auto desktop = make_x11_desktop();

  // No window manager: the focused window is in front.
  EXPECT_EQ(desktop->foreground_process_id(), static_cast<uint32_t>(other.pid()));

  // A window manager's word counts over the focus; a window without a process id names none,
  // and neither does a gone window.
  Window mine = own_window(*x);
  set_active_window(*x, mine);
  EXPECT_EQ(desktop->foreground_process_id(), static_cast<uint32_t>(getpid()));
  Window nameless = XCreateSimpleWindow(x->get(), x->root(), 0, 0, 10, 10, 0, 0, 0);
  set_active_window(*x, nameless);
  EXPECT_EQ(desktop->foreground_process_id(), std::nullopt);
  XDestroyWindow(x->get(), nameless);
  set_active_window(*x, nameless);
  EXPECT_EQ(desktop->foreground_process_id(), std::nullopt);
  set_active_window(*x, None);
  EXPECT_EQ(desktop->foreground_process_id(), std::nullopt);

  set_active_window(*x, std::nullopt);
  EXPECT_EQ(desktop->foreground_process_id(), static_cast<uint32_t>(other.pid()));
}

TEST(X11ClipboardTest, ReadsAnotherClientsTextAndTakesTheClipboard) {
  SKIP_WITHOUT_DISPLAY();
  const std::string earlier = "earlier \xE8\xAF\x8D";
  TestClient other({"owner", earlier});
  ASSERT_THAT(other.read_line(), testing::Optional(testing::StartsWith("ready ")));
  auto desktop = make_x11_desktop();
  EXPECT_EQ(read_clipboard(*desktop), earlier);

  ASSERT_TRUE(desktop->open_clipboard());
  EXPECT_TRUE(desktop->set_clipboard_text("put back \xC3\xA9"));
  desktop->close_clipboard();
  EXPECT_TRUE(ClipboardOwner::instance().owns());
  EXPECT_EQ(read_clipboard(*desktop), "put back \xC3\xA9");

  // Other programs get it in the usual forms, STRING as Latin-1 included.
  auto x = X11Display::open();
  ASSERT_TRUE(x);
  Window window = x->make_helper_window(PropertyChangeMask);
  EXPECT_EQ(read_selection_text(*x, window, x->atom("CLIPBOARD")), "put back \xC3\xA9");
}

TEST(X11ClipboardTest, SessionsOfTwoThreadsTakeTurns) {
  SKIP_WITHOUT_DISPLAY();
  auto desktop = make_x11_desktop();
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  auto take_turns = [&] {
    for (int i = 0; i < 20000; ++i) {
      ASSERT_TRUE(desktop->open_clipboard());
      if (inside.fetch_add(1) != 0) overlapped = true;
      inside.fetch_sub(1);
      desktop->close_clipboard();
    }
  };
  std::thread other(take_turns);
  take_turns();
  other.join();
  EXPECT_FALSE(overlapped.load());
}

TEST(X11ClipboardTest, NoOwnerMeansNoText) {
  SKIP_WITHOUT_DISPLAY();
  auto x = X11Display::open();
  ASSERT_TRUE(x);
  Window window = x->make_helper_window(PropertyChangeMask);
  XSetSelectionOwner(x->get(), x->atom("CLIPBOARD"), window, CurrentTime);
  XSetSelectionOwner(x->get(), x->atom("CLIPBOARD"), None, CurrentTime);
  XSync(x->get(), False);
  auto desktop = make_x11_desktop();
  EXPECT_EQ(read_clipboard(*desktop), std::nullopt);
  EXPECT_FALSE(ClipboardOwner::instance().owns());
}

TEST(X11ClipboardTest, RestoredTextOutlivesTheProgramThroughTheClipboardManager) {
  SKIP_WITHOUT_DISPLAY();
  for (const std::vector<std::string>& restore :
       {std::vector<std::string>{"restore", "kept after exit"},
        std::vector<std::string>{"restore", "kept after _exit", "_exit"}}) {
    SCOPED_TRACE(restore.size() == 3 ? "_exit" : "exit");
    TestClient manager({"manager"});
    ASSERT_THAT(manager.read_line(), testing::Optional(testing::StartsWith("ready ")));
    {
      TestClient restorer(restore);
      EXPECT_EQ(restorer.wait_exit(), 0);
    }
    EXPECT_EQ(manager.read_line(), "saved " + restore[1]);
    auto desktop = make_x11_desktop();
    EXPECT_EQ(read_clipboard(*desktop), restore[1]);
  }
}

TEST(X11ClipboardTest, KeepingAClipboardNeverTakenDoesNothing) {
  // The program calls this at every end; without a look-up it must not connect or start the
  // owner's thread just to find it owns nothing.
  if (ClipboardOwner::existing() != nullptr) GTEST_SKIP() << "an earlier test of this process took the clipboard";
  keep_clipboard_after_exit();
  EXPECT_EQ(ClipboardOwner::existing(), nullptr);
}

TEST(X11ClipboardTest, WithoutAManagerTheTextLeavesWithTheProgram) {
  SKIP_WITHOUT_DISPLAY();
  {
    TestClient restorer({"restore", "gone with it"});
    EXPECT_EQ(restorer.wait_exit(), 0);
  }
  auto desktop = make_x11_desktop();
  EXPECT_EQ(read_clipboard(*desktop), std::nullopt);
}

TEST(X11KeysTest, VirtualKeysAndSymbols) {
  EXPECT_EQ(virtual_key_from_keysym(XK_Control_L), kVkLControl);
  EXPECT_EQ(virtual_key_from_keysym(XK_Control_R), kVkRControl);
  EXPECT_EQ(virtual_key_from_keysym(XK_a), kVkNone);
  EXPECT_EQ(keysym_from_virtual_key(kVkControl), static_cast<KeySym>(XK_Control_L));
  EXPECT_EQ(keysym_from_virtual_key(kVkC), static_cast<KeySym>(XK_c));
  EXPECT_EQ(utf8_from_latin1("caf\xE9"), "caf\xC3\xA9");
}

}  // namespace
}  // namespace quillory::hotkey

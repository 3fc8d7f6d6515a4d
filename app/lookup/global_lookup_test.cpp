#include "app/lookup/global_lookup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/config/config_file.h"
#include "app/core/log.h"
#include "app/core/page_functions.h"
#include "platform/os/clock.h"
#include "platform/os/process.h"
#include "tests/fixtures/mdict_writer.h"
#include "tests/support/fake_desktop.h"
#include "tests/support/recording_app_handle.h"

namespace quillory {
namespace {

using hotkey::KeyEvent;
using hotkey::kVkC;
using hotkey::kVkControl;
using hotkey::kVkLControl;
using hotkey::kVkRControl;
using testing::ElementsAre;
using testing::HasSubstr;

constexpr uint32_t kOtherProcess = 4242;

// A look-up over a FakeDesktop, with a settable clock, waits that only record, and captures
// that are queued instead of started on threads.
class LookupRig {
 public:
  LookupRig()
      : lookup_(desktop_, GlobalLookup::Hooks{
                              [this] { return now_; },
                              [this](uint32_t millis) { waits_.push_back(millis); },
                              [this](std::function<void()> capture) {
                                pending_.push_back(std::move(capture));
                              }}) {}

  void set_app() {
    app_ = std::make_shared<RecordingAppHandle>();
    ASSERT_TRUE(lookup_.set_app_handle(LookupApp{app_, state_}));
  }
  void with_log(const std::filesystem::path& dir) {
    state_ = std::make_shared<AppState>(dir, default_config(), VariantTable{}, dir / kLogFileName);
  }

  // Runs the queued captures on this thread, as their threads would.
  int run_captures() {
    std::vector<std::function<void()>> captures;
    captures.swap(pending_);
    for (auto& capture : captures) capture();
    return static_cast<int>(captures.size());
  }

  FakeDesktop desktop_;
  uint64_t now_ = 1'700'000'000'000;
  std::vector<uint32_t> waits_;
  std::vector<std::function<void()>> pending_;
  std::shared_ptr<AppState> state_;
  std::shared_ptr<RecordingAppHandle> app_;
  GlobalLookup lookup_;
};

std::string read_log(const std::string& dir) {
  std::ifstream in(dir + "/" + kLogFileName);
  std::stringstream log;
  log << in.rdbuf();
  return log.str();
}

class GlobalLookupTest : public testing::Test {
 protected:
  void TearDown() override { hotkey_enabled().store(true); }
};

KeyEvent down(uint16_t vk = kVkLControl) { return KeyEvent{vk, false, false}; }
KeyEvent up(uint16_t vk = kVkLControl) { return KeyEvent{vk, true, false}; }
KeyEvent injected(KeyEvent event) {
  event.injected = true;
  return event;
}

// One step of a key sequence: the time since the sequence began, the switch, the event.
struct Step {
  uint64_t at;
  KeyEvent event;
  bool enabled = true;
};

TEST_F(GlobalLookupTest, DoubleCtrlStateMachine) {
  constexpr uint64_t kStart = 1'700'000'000'000;
  struct Case {
    const char* name;
    std::vector<Step> steps;
    int captures;
    uint64_t last_ctrl;  // relative to the start; ~0 for none
    bool ctrl_down;
  };
  constexpr uint64_t kNone = ~uint64_t{0};
  const std::vector<Case> cases = {
      {"400 ms between the key-downs fires",
       {{0, down()}, {50, up()}, {400, down()}, {450, up()}}, 1, kNone, false},
      {"401 ms does not; the second press is counted",
       {{0, down()}, {50, up()}, {401, down()}, {450, up()}}, 0, 401, false},
      {"a held Ctrl repeats without firing",
       {{0, down()}, {250, down()}, {280, down()}, {310, down()}, {400, down()}}, 0, 0, true},
      {"three quick presses fire once, the third starts a count",
       {{0, down()}, {10, up()}, {100, down()}, {110, up()}, {200, down()}, {210, up()}}, 1, 200,
       false},
      {"left then right Ctrl fires",
       {{0, down(kVkLControl)}, {10, up(kVkLControl)}, {20, down(kVkRControl)}}, 1, kNone, true},
      {"the generic Ctrl code counts too",
       {{0, down(kVkControl)}, {10, up(kVkControl)}, {20, down(kVkControl)}}, 1, kNone, true},
      {"another key between the presses changes nothing",
       {{0, down()}, {10, down(kVkC)}, {20, up(kVkC)}, {30, up()}, {40, down()}}, 1, kNone, true},
      {"an injected press is not counted",
       {{0, injected(down())}, {10, injected(up())}, {20, down()}, {30, up()}}, 0, 20, false},
      {"an injected release does not end a held Ctrl",
       {{0, down()}, {10, injected(up())}, {20, down()}}, 0, 0, true},
      {"injected presses alone never fire",
       {{0, injected(down())}, {10, injected(up())}, {20, injected(down())}}, 0, kNone, false},
      {"with the switch off Ctrl is neither counted nor held",
       {{0, down(), false}, {100, down(), true}, {110, up()}, {200, down()}}, 1, kNone, true},
      {"a release while off leaves the held flag",
       {{0, down()}, {10, up(), false}, {20, down()}}, 0, 0, true},
      {"the switch off between the presses",
       {{0, down()}, {10, up()}, {20, down(), false}, {30, up(), false}}, 0, 0, false},
      {"a clock that went back does not fire",
       {{500, down()}, {510, up()}, {100, down()}}, 0, 100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LookupRig rig;
    rig.set_app();
    for (const Step& step : c.steps) {
      hotkey_enabled().store(step.enabled);
      rig.now_ = kStart + step.at;
      rig.lookup_.keyboard_hook_proc(step.event);
    }
    hotkey_enabled().store(true);
    EXPECT_EQ(static_cast<int>(rig.pending_.size()), c.captures);
    EXPECT_EQ(rig.lookup_.last_ctrl_ms(), c.last_ctrl == kNone ? 0 : kStart + c.last_ctrl);
    EXPECT_EQ(rig.lookup_.ctrl_down(), c.ctrl_down);
  }
}

TEST_F(GlobalLookupTest, DoublePressBeforeTheApplicationIsSetIsConsumed) {
  LookupRig rig;
  rig.lookup_.keyboard_hook_proc(down());
  rig.lookup_.keyboard_hook_proc(up());
  rig.now_ += 100;
  rig.lookup_.keyboard_hook_proc(down());
  EXPECT_TRUE(rig.pending_.empty());
  EXPECT_EQ(rig.lookup_.last_ctrl_ms(), 0u);
}

TEST_F(GlobalLookupTest, ApplicationIsSetOnce) {
  FakeDesktop desktop;
  GlobalLookup lookup(desktop);
  auto first = std::make_shared<RecordingAppHandle>();
  EXPECT_FALSE(lookup.app_handle());
  EXPECT_TRUE(lookup.set_app_handle(LookupApp{first, nullptr}));
  EXPECT_FALSE(lookup.set_app_handle(LookupApp{std::make_shared<RecordingAppHandle>(), nullptr}));
  EXPECT_EQ(lookup.app_handle()->handle, first);
}

// What the page got from one capture.
struct PageCalls {
  std::vector<RecordingAppHandle::JsCallRecord> lookups;
  std::vector<RecordingAppHandle::JsCallRecord> in_app;
};

PageCalls page_calls(const RecordingAppHandle& app) {
  return {app.js_calls(page_fn::kExternalSearchFromHotkey), app.js_calls(page_fn::kCaptureInAppSelection)};
}

TEST_F(GlobalLookupTest, CaptureChoosesItsTextAndPutsTheClipboardBack) {
  enum class Before { kText, kPicture, kEmpty };
  enum class Page { kNothing, kLookup, kInApp };
  struct Case {
    const char* name;
    bool own;
    Before before;
    std::string earlier;  // the clipboard's text before, with Before::kText
    std::optional<std::string> selection;
    Page page;
    std::string looked_up;
    std::optional<std::string> clipboard_after;  // none: not text (still the picture)
  };
  const std::string long_line = std::string(190, 'a') + "\xF0\x9F\x98\x80" + std::string(60, 'b');
  const std::vector<Case> cases = {
      {"another program's selection, its first line", false, Before::kText, "earlier",
       "hello world\nsecond line", Page::kLookup, "hello world", "earlier"},
      {"no selection: the earlier text", false, Before::kText, "earlier", std::nullopt,
       Page::kLookup, "earlier", "earlier"},
      {"no selection and a blank clipboard: nothing", false, Before::kText, " \t\n", std::nullopt,
       Page::kNothing, "", " \t\n"},
      {"a blank selection falls back to the earlier text", false, Before::kText, "earlier",
       "\n \n", Page::kLookup, "earlier", "earlier"},
      {"the same text again is still looked up", false, Before::kText, "same", "same",
       Page::kLookup, "same", "same"},
      {"a picture is not put back; the copy stays", false, Before::kPicture, "", "word",
       Page::kLookup, "word", "word"},
      {"a picture and no selection: nothing, the picture stays", false, Before::kPicture, "",
       std::nullopt, Page::kNothing, "", std::nullopt},
      {"an empty clipboard and a selection", false, Before::kEmpty, "", "word", Page::kLookup,
       "word", "word"},
      {"leading blank lines are trimmed away first", false, Before::kText, "earlier",
       "\n\n   first line  \r\nsecond", Page::kLookup, "first line", "earlier"},
      {"a carriage return before the line feed is dropped", false, Before::kText, "earlier",
       "one\r\ntwo", Page::kLookup, "one", "earlier"},
      {"the first 200 characters, not bytes", false, Before::kText, "earlier", long_line,
       Page::kLookup, std::string(190, 'a') + "\xF0\x9F\x98\x80" + std::string(9, 'b'),
       "earlier"},
      {"ideographic spaces are white space", false, Before::kText, "earlier",
       "\xE3\x80\x80\xE8\xAF\x8D\xE3\x80\x80", Page::kLookup, "\xE8\xAF\x8D", "earlier"},
      {"own window with a new selection looks it up", true, Before::kText, "earlier",
       "in the window", Page::kLookup, "in the window", "earlier"},
      {"own window without a copy asks the page", true, Before::kText, "earlier", std::nullopt,
       Page::kInApp, "", "earlier"},
      {"own window, the copy gave the same text", true, Before::kText, "same", "same",
       Page::kInApp, "", "same"},
      {"own window, the copy gave blank text", true, Before::kText, "earlier", "  ",
       Page::kInApp, "", "earlier"},
      {"own window over a picture with a new selection", true, Before::kPicture, "", "word",
       Page::kLookup, "word", "word"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LookupRig rig;
    rig.set_app();
    rig.desktop_.set_foreground(c.own ? os::process_id() : kOtherProcess);
    if (c.before == Before::kText) rig.desktop_.set_clipboard(c.earlier);
    if (c.before == Before::kPicture) rig.desktop_.set_clipboard_picture();
    rig.desktop_.set_selection(c.selection);

    rig.lookup_.capture_selected_text(*rig.lookup_.app_handle());

    PageCalls calls = page_calls(*rig.app_);
    EXPECT_EQ(calls.lookups.size(), c.page == Page::kLookup ? 1u : 0u);
    EXPECT_EQ(calls.in_app.size(), c.page == Page::kInApp ? 1u : 0u);
    if (c.page == Page::kLookup && !calls.lookups.empty()) {
      EXPECT_EQ(calls.lookups[0].args, nlohmann::json::array({c.looked_up}));
    }
    if (!calls.in_app.empty()) {
      EXPECT_EQ(calls.in_app[0].args, nlohmann::json::array());
    }
    EXPECT_EQ(rig.app_->brought_to_front(), c.page == Page::kLookup && !c.own ? 1 : 0);
    EXPECT_EQ(rig.desktop_.clipboard_text_now(), c.clipboard_after);
    EXPECT_EQ(rig.desktop_.clipboard_holds_picture(), !c.clipboard_after.has_value());
    EXPECT_FALSE(rig.lookup_.capture_busy());
    EXPECT_FALSE(rig.lookup_.injecting_keys());
  }
}

TEST_F(GlobalLookupTest, CaptureTypesCtrlCThenWaits) {
  LookupRig rig;
  rig.set_app();
  rig.desktop_.set_foreground(kOtherProcess);
  rig.desktop_.set_clipboard("earlier");
  rig.lookup_.capture_selected_text(*rig.lookup_.app_handle());
  using Key = FakeDesktop::SentKey;
  EXPECT_THAT(rig.desktop_.sent_keys(), ElementsAre(Key{kVkControl, false}, Key{kVkC, false},
                                                    Key{kVkC, true}, Key{kVkControl, true}));
  EXPECT_THAT(rig.waits_, ElementsAre(kCopyWaitMillis));
}

TEST_F(GlobalLookupTest, KeysDuringTheCaptureAreIgnoredAndTheCountStartsAfresh) {
  LookupRig rig;
  rig.set_app();
  rig.desktop_.set_foreground(kOtherProcess);
  rig.desktop_.set_selection("word");
  // The user pressed Ctrl twice; the second press is still held while the keys go out, and
  // the watch sees the synthetic keys as if they were typed.
  rig.lookup_.keyboard_hook_proc(down());
  rig.lookup_.keyboard_hook_proc(up());
  rig.now_ += 100;
  rig.lookup_.keyboard_hook_proc(down());
  rig.desktop_.on_key_sent([&](const FakeDesktop::SentKey& key) {
    rig.now_ += 1;
    rig.lookup_.keyboard_hook_proc(KeyEvent{key.virtual_key, key.key_up, false});
  });
  ASSERT_EQ(rig.run_captures(), 1);
  EXPECT_FALSE(rig.lookup_.ctrl_down());
  EXPECT_EQ(rig.lookup_.last_ctrl_ms(), 0u);
  EXPECT_TRUE(rig.pending_.empty());
  // The still-held Ctrl repeats: that key-down counts as a new first press.
  rig.now_ += 300;
  rig.lookup_.keyboard_hook_proc(down());
  EXPECT_EQ(rig.lookup_.last_ctrl_ms(), rig.now_);
  EXPECT_TRUE(rig.pending_.empty());
}

TEST_F(GlobalLookupTest, OneCaptureAtATime) {
  LookupRig rig;
  rig.set_app();
  rig.desktop_.set_foreground(kOtherProcess);
  rig.desktop_.set_selection("word");
  int nested = 0;
  rig.desktop_.on_key_sent([&](const FakeDesktop::SentKey&) {
    ++nested;
    rig.lookup_.capture_selected_text(*rig.lookup_.app_handle());  // ends at once
  });
  rig.lookup_.capture_selected_text(*rig.lookup_.app_handle());
  EXPECT_EQ(nested, 4);
  EXPECT_EQ(rig.desktop_.sent_keys().size(), 4u);
  EXPECT_EQ(page_calls(*rig.app_).lookups.size(), 1u);
  EXPECT_FALSE(rig.lookup_.capture_busy());
}

TEST_F(GlobalLookupTest, UnreachableClipboardIsTriedThriceAndNeverWritten) {
  LookupRig rig;
  rig.set_app();
  rig.desktop_.set_foreground(kOtherProcess);
  rig.desktop_.set_clipboard("earlier");
  rig.desktop_.set_selection("word");
  rig.desktop_.fail_clipboard_opens(-1);
  rig.lookup_.capture_selected_text(*rig.lookup_.app_handle());
  EXPECT_THAT(rig.waits_, ElementsAre(30, 30, 30, kCopyWaitMillis, 30, 30, 30));
  EXPECT_EQ(rig.desktop_.clipboard_writes(), 0);
  EXPECT_TRUE(page_calls(*rig.app_).lookups.empty());
}

TEST_F(GlobalLookupTest, ClipboardOpenedOnTheThirdAttempt) {
  LookupRig rig;
  rig.desktop_.set_clipboard("text");
  rig.desktop_.fail_clipboard_opens(2);
  EXPECT_EQ(rig.lookup_.read_clipboard_text(), "text");
  EXPECT_THAT(rig.waits_, ElementsAre(30, 30));
}

TEST_F(GlobalLookupTest, CaptureLogs) {
  fixtures::TempDir dir;
  struct Case {
    bool own;
    std::optional<std::string> selection;
    const char* line;
  } cases[] = {
      {false, "word", "全局取词: word"},
      {true, std::nullopt, "全局取词：应用内剪贴板未更新，回退前端选区通道"},
  };
  for (const Case& c : cases) {
    LookupRig rig;
    rig.with_log(dir.path());
    rig.set_app();
    rig.desktop_.set_foreground(c.own ? os::process_id() : kOtherProcess);
    rig.desktop_.set_clipboard("earlier");
    rig.desktop_.set_selection(c.selection);
    rig.lookup_.capture_selected_text(*rig.lookup_.app_handle());
    EXPECT_THAT(read_log(dir.path()), HasSubstr(std::string("] ") + c.line + "\n"));
    std::filesystem::remove(dir.path() + "/" + kLogFileName);
  }
}

TEST_F(GlobalLookupTest, HotkeyThreadInstallsTheWatchAndFeedsIt) {
  fixtures::TempDir dir;
  LookupRig rig;
  rig.with_log(dir.path());
  rig.set_app();
  rig.desktop_.set_key_script({down(), up(), down()});
  rig.lookup_.global_hotkey_thread();
  EXPECT_TRUE(rig.desktop_.hook_installed());
  EXPECT_EQ(rig.pending_.size(), 1u);
  EXPECT_THAT(read_log(dir.path()), HasSubstr("] 已启用系统级全局快捷键：双击 Ctrl 取词\n"));
}

TEST_F(GlobalLookupTest, FailedInstallationIsLoggedAndTheLookUpStaysOff) {
  fixtures::TempDir dir;
  LookupRig rig;
  rig.with_log(dir.path());
  rig.set_app();
  rig.desktop_.set_hook_error(hotkey::HookError{2, "no XInput2"});
  rig.desktop_.set_key_script({down(), up(), down()});
  rig.lookup_.global_hotkey_thread();
  EXPECT_TRUE(rig.pending_.empty());
  const std::string log = read_log(dir.path());
  EXPECT_THAT(log, HasSubstr("] 安装全局键盘钩子失败（GetLastError=2），双击 Ctrl 取词不可用\n"));
  EXPECT_THAT(log, testing::Not(HasSubstr("已启用")));
}

TEST(InstalledLookupTest, MadeOnceOverTheFirstDesktop) {
  EXPECT_EQ(installed_global_lookup(), nullptr);
  auto first = std::make_unique<FakeDesktop>();
  FakeDesktop* kept = first.get();
  kept->set_clipboard("from the first desktop");
  GlobalLookup& lookup = install_global_lookup(std::move(first));
  EXPECT_EQ(&install_global_lookup(std::make_unique<FakeDesktop>()), &lookup);
  EXPECT_EQ(installed_global_lookup(), &lookup);
  EXPECT_EQ(lookup.read_clipboard_text(), "from the first desktop");
}

TEST(ClipboardTextTest, CutsAndRepairs) {
  const std::string astral = "\xF0\x9F\x98\x80";  // two UTF-16 units
  struct Case {
    const char* name;
    std::string raw;
    std::string text;
  } cases[] = {
      {"plain", "word", "word"},
      {"up to the first NUL", std::string("ab\0cd", 5), "ab"},
      {"malformed bytes become U+FFFD", "a\xFF" "b\xE8\xAF", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
      {"the limit in units", std::string(kClipboardMaxUnits + 5, 'x'),
       std::string(kClipboardMaxUnits, 'x')},
      {"a pair that fits the limit", std::string(kClipboardMaxUnits - 2, 'x') + astral + "y",
       std::string(kClipboardMaxUnits - 2, 'x') + astral},
      {"a pair cut by the limit", std::string(kClipboardMaxUnits - 1, 'x') + astral,
       std::string(kClipboardMaxUnits - 1, 'x') + "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(clipboard_text_from(c.raw), c.text) << c.name;
}

TEST(LookupTextTest, FirstLineTrimmedAndCut) {
  struct Case {
    std::string text;
    std::string looked_up;
  } cases[] = {
      {"  word  ", "word"},
      {"\n\n\t first \nsecond", "first"},
      {"line\r\nnext", "line"},
      {"a\rb", "a\rb"},  // a lone carriage return is no line end
      {" \n ", ""},
      {"", ""},
      {std::string(200, 'x') + "y", std::string(200, 'x')},
      {std::string(199, 'x') + " \xE8\xAF\x8D", std::string(199, 'x') + " "},
      {"\xC2\xA0word\xE2\x80\x83", "word"},
  };
  for (const Case& c : cases) EXPECT_EQ(lookup_text_from(c.text), c.looked_up) << c.text;
}

TEST(NowMillisTest, FromTicks) {
  struct Case {
    uint64_t ticks;
    uint64_t millis;
  } cases[] = {
      {0, 0},
      {os::kUnixEpochTicks - 1, 0},
      {os::kUnixEpochTicks, 0},
      {os::kUnixEpochTicks + 9'999, 0},
      {os::kUnixEpochTicks + 10'000, 1},
      {os::kUnixEpochTicks + 12'345'678'901, 1'234'567},
  };
  for (const Case& c : cases) EXPECT_EQ(millis_from_ticks(c.ticks), c.millis) << c.ticks;
  uint64_t before = millis_from_ticks(os::precise_system_ticks());
  uint64_t now = now_millis();
  EXPECT_LE(before, now);
  EXPECT_GT(now, 1'600'000'000'000u);  // after 2020
}

}  // namespace
}  // namespace quillory

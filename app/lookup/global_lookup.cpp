#include "app/lookup/global_lookup.h"

#include <chrono>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/core/detached_thread.h"
#include "app/core/log.h"
#include "app/core/page_bridge.h"
#include "app/core/page_functions.h"
#include "mdx/utils/utils.h"
#include "platform/os/clock.h"
#include "platform/os/process.h"
#include "platform/text/utf8.h"

namespace quillory {
namespace {

bool is_ctrl_key(uint16_t virtual_key) {
  return virtual_key == hotkey::kVkControl || virtual_key == hotkey::kVkLControl ||
         virtual_key == hotkey::kVkRControl;
}

bool is_blank(std::string_view text) { return text::trim_unicode_whitespace(text).empty(); }

void log_line(const LookupApp& app, std::string_view message) {
  if (app.state) append_log(*app.state, message);
}

void sleep_millis(uint32_t millis) {
  std::this_thread::sleep_for(std::chrono::milliseconds(millis));
}

// A capture the system gives no thread is lost with its double press; the program goes on.
void start_detached(std::function<void()> capture) { (void)spawn_detached(std::move(capture)); }

GlobalLookup::Hooks completed(GlobalLookup::Hooks hooks) {
  if (!hooks.now) hooks.now = now_millis;
  if (!hooks.sleep) hooks.sleep = sleep_millis;
  if (!hooks.start_capture) hooks.start_capture = start_detached;
  return hooks;
}

// Clears capture_busy when the capture ends, whichever way it ends.
class BusyRelease {
 public:
  explicit BusyRelease(std::atomic<bool>& busy) : busy_(busy) {}
  ~BusyRelease() { busy_.store(false); }
  BusyRelease(const BusyRelease&) = delete;
  BusyRelease& operator=(const BusyRelease&) = delete;

 private:
  std::atomic<bool>& busy_;
};

}  // namespace

std::atomic<bool>& hotkey_enabled() {
  static std::atomic<bool> enabled{true};
  return enabled;
}

uint64_t millis_from_ticks(uint64_t ticks) {
  if (ticks < os::kUnixEpochTicks) return 0;
  uint64_t t = ticks - os::kUnixEpochTicks;
  return t / os::kTicksPerSecond * 1000 + t % os::kTicksPerSecond / 10'000;
}

uint64_t now_millis() { return millis_from_ticks(os::precise_system_ticks()); }

std::string clipboard_text_from(std::string_view raw) {
  raw = raw.substr(0, raw.find('\0'));
  std::string repaired;
  text::append_utf8_repaired(raw, repaired);
  size_t units = 0;
  size_t end = 0;
  while (end < repaired.size()) {
    size_t next = end;
    const size_t needed = text::next_code_point(repaired, next) > 0xFFFF ? 2 : 1;
    if (units + needed > kClipboardMaxUnits) {
      // The limit falls inside a surrogate pair: its first half stands alone.
      if (units < kClipboardMaxUnits) {
        repaired.resize(end);
        repaired += text::kReplacementUtf8;
        return repaired;
      }
      break;
    }
    units += needed;
    end = next;
  }
  repaired.resize(end);
  return repaired;
}

std::string lookup_text_from(std::string_view text) {
  std::string_view line = text::trim_unicode_whitespace(text);
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  line = text::trim_unicode_whitespace(line);
  return std::string(line.substr(0, text::skip_code_points(line, 0, kLookupMaxChars)));
}

GlobalLookup::GlobalLookup(hotkey::Desktop& desktop) : GlobalLookup(desktop, Hooks{}) {}

GlobalLookup::GlobalLookup(hotkey::Desktop& desktop, Hooks hooks)
    : desktop_(desktop), hooks_(completed(std::move(hooks))) {}

GlobalLookup::~GlobalLookup() { delete app_.load(); }

bool GlobalLookup::set_app_handle(LookupApp app) {
  auto* fresh = new LookupApp(std::move(app));
  LookupApp* expected = nullptr;
  if (app_.compare_exchange_strong(expected, fresh)) return true;
  delete fresh;
  return false;
}

std::optional<LookupApp> GlobalLookup::app_handle() const {
  const LookupApp* app = app_.load();
  if (app == nullptr) return std::nullopt;
  return *app;
}

void GlobalLookup::global_hotkey_thread() {
  const LookupApp app = app_handle().value_or(LookupApp{});
  if (std::optional<hotkey::HookError> error = desktop_.install_key_hook()) {
    log_line(app, "安装全局键盘钩子失败（GetLastError=" + std::to_string(error->code) +
                      "），双击 Ctrl 取词不可用");
    return;
  }
  log_line(app, "已启用系统级全局快捷键：双击 Ctrl 取词");
  desktop_.run_key_hook([this](const hotkey::KeyEvent& event) { keyboard_hook_proc(event); });
}

void GlobalLookup::keyboard_hook_proc(const hotkey::KeyEvent& event) {
  if (!is_ctrl_key(event.virtual_key) || event.injected || injecting_keys_.load() ||
      !hotkey_enabled().load()) {
    return;
  }
  if (event.key_up) {
    ctrl_down_.store(false);
    return;
  }
  if (ctrl_down_.exchange(true)) return;  // auto-repeat of a held Ctrl

  const uint64_t now = hooks_.now();
  const uint64_t last = last_ctrl_ms_.load();
  if (last != 0 && last <= now && now - last <= kDoubleCtrlMillis) {
    last_ctrl_ms_.store(0);
    if (std::optional<LookupApp> app = app_handle()) {
      hooks_.start_capture([this, app = std::move(*app)] { capture_selected_text(app); });
    }
    return;
  }
  last_ctrl_ms_.store(now);
}

bool GlobalLookup::open_clipboard() {
  for (int attempt = 0; attempt < kClipboardOpenAttempts; ++attempt) {
    if (desktop_.open_clipboard()) return true;
    hooks_.sleep(kClipboardRetryMillis);
  }
  return false;
}

std::optional<std::string> GlobalLookup::read_clipboard_text() {
  if (!open_clipboard()) return std::nullopt;
  std::optional<std::string> raw = desktop_.clipboard_text();
  desktop_.close_clipboard();
  if (!raw) return std::nullopt;
  return clipboard_text_from(*raw);
}

void GlobalLookup::restore_clipboard(const std::string& text) {
  if (!open_clipboard()) return;
  // A clipboard that refuses the user's text back has nothing better to be offered.
  (void)desktop_.set_clipboard_text(text);
  desktop_.close_clipboard();
}

void GlobalLookup::capture_selected_text(const LookupApp& app) {
  if (capture_busy_.exchange(true)) return;
  BusyRelease release(capture_busy_);

  const std::optional<uint32_t> front = desktop_.foreground_process_id();
  const bool own = front && *front != 0 && *front == os::process_id();
  const std::optional<std::string> old_text = read_clipboard_text();

  injecting_keys_.store(true);
  desktop_.send_key(hotkey::kVkControl, false);
  desktop_.send_key(hotkey::kVkC, false);
  desktop_.send_key(hotkey::kVkC, true);
  desktop_.send_key(hotkey::kVkControl, true);
  hooks_.sleep(kCopyWaitMillis);
  injecting_keys_.store(false);
  ctrl_down_.store(false);
  last_ctrl_ms_.store(0);

  const std::optional<std::string> new_text = read_clipboard_text();
  if (old_text) restore_clipboard(*old_text);

  const std::string* source = nullptr;
  if (own) {
    if (new_text && (!old_text || *new_text != *old_text) && !is_blank(*new_text)) {
      source = &*new_text;
    } else {
      log_line(app, "全局取词：应用内剪贴板未更新，回退前端选区通道");
      if (app.handle) call_js(*app.handle, page_fn::kCaptureInAppSelection, nlohmann::json());
      return;
    }
  } else if (new_text && !is_blank(*new_text)) {
    source = &*new_text;
  } else if (old_text && !is_blank(*old_text)) {
    source = &*old_text;
  } else {
    return;
  }

  const std::string text = lookup_text_from(*source);
  if (text.empty()) return;
  // The window manager decides whether the window may come forward; the shell asks it to.
  if (!own && app.handle) (void)app.handle->bring_to_front(kMainWindowLabel);
  log_line(app, "全局取词: " + text);
  if (app.handle) {
    call_js(*app.handle, page_fn::kExternalSearchFromHotkey, nlohmann::json::array({text}));
  }
}

namespace {
std::atomic<GlobalLookup*> installed{nullptr};
}  // namespace

GlobalLookup& install_global_lookup(std::unique_ptr<hotkey::Desktop> desktop) {
  // Both live until the process ends: the key watch's and the capture threads use them until
  // then, and are never joined.
  static hotkey::Desktop* const kept = desktop.release();
  static GlobalLookup* const lookup = new GlobalLookup(*kept);
  installed.store(lookup);
  return *lookup;
}

GlobalLookup* installed_global_lookup() { return installed.load(); }

TextResult<void> start_global_hotkey_thread(GlobalLookup& lookup) {
  return spawn_needed_thread([&lookup] {
    // The name only helps a debugger: the thread runs the same without it.
    (void)os::name_this_thread(kGlobalHotkeyThreadName);
    lookup.global_hotkey_thread();
  });
}

}  // namespace quillory

// The system-wide double-Ctrl look-up. A key watch on the thread "quillory-global-hotkey" sees
// every key of the session; two Ctrl presses within 400 ms start one capture thread, which
// copies the selection of the program in front with a synthetic Ctrl+C, puts the clipboard's
// earlier text back, brings the main window forward and hands the selection's first line to
// the page (externalSearchFromHotkey). With the program's own window in front and no new text
// on the clipboard, the page is asked for its own selection instead (captureInAppSelection).
//
// The desktop is reached only through hotkey::Desktop (app/core/desktop.h), which the
// program makes from X11 (ui/hotkey/x11_desktop.h) and tests replace with a fake; the
// clock, the waits and the start of capture threads can be replaced too.
//
// Thread safety: keyboard_hook_proc runs on the key watch's thread and only reads and writes
// atomic flags and starts threads; capture_selected_text runs on its own thread, at most one
// at a time (a second one ends at once); the switch is written on the main thread. Every
// member may be called from any thread. No lock of AppState is held while the page is called.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/text_result.h"
#include "app/core/app_handle.h"
#include "app/core/desktop.h"
#include "app/state/app_state.h"

namespace quillory {

// Whether the look-up is on. True at every start; lives only in memory.
std::atomic<bool>& hotkey_enabled();

inline constexpr char kGlobalHotkeyThreadName[] = "quillory-global-hotkey";
// Longest gap between the key-downs of a double Ctrl, inclusive.
inline constexpr uint64_t kDoubleCtrlMillis = 400;
// How long the program in front gets to answer the synthetic Ctrl+C.
inline constexpr uint32_t kCopyWaitMillis = 200;
// Attempts to open the clipboard, and the wait after each failed one.
inline constexpr int kClipboardOpenAttempts = 3;
inline constexpr uint32_t kClipboardRetryMillis = 30;
// The most UTF-16 units taken from the clipboard, and the most characters looked up.
inline constexpr size_t kClipboardMaxUnits = 1'000'000;
inline constexpr size_t kLookupMaxChars = 200;

// Milliseconds since 1970-01-01 UTC of a tick count of the file-time clock
// (platform/os/clock.h); 0 for times before 1970.
uint64_t millis_from_ticks(uint64_t ticks);
// The current time in those milliseconds.
uint64_t now_millis();

// The clipboard's text as the look-up uses it: up to the first NUL, at most
// kClipboardMaxUnits UTF-16 units, malformed UTF-8 (and a character cut by that limit)
// replaced by U+FFFD.
std::string clipboard_text_from(std::string_view raw);

// What is looked up for a captured text: trimmed, its first line (before the first line feed,
// without a carriage return before it), trimmed again, its first kLookupMaxChars characters.
// Empty when nothing is left. The text must be valid UTF-8.
std::string lookup_text_from(std::string_view text);

// The running application as the look-up's threads see it: the shell's handle, and the state
// the shell holds for it (for the log).
struct LookupApp {
  std::shared_ptr<AppHandle> handle;
  std::shared_ptr<AppState> state;
};

class GlobalLookup {
 public:
  // What tests replace: the clock, the waits (the copy wait and the clipboard retries), and
  // how a capture's thread is started (by default a detached thread).
  struct Hooks {
    std::function<uint64_t()> now;
    std::function<void(uint32_t millis)> sleep;
    std::function<void(std::function<void()> capture)> start_capture;
  };

  explicit GlobalLookup(hotkey::Desktop& desktop);
  GlobalLookup(hotkey::Desktop& desktop, Hooks hooks);
  ~GlobalLookup();
  GlobalLookup(const GlobalLookup&) = delete;
  GlobalLookup& operator=(const GlobalLookup&) = delete;

  // Sets the application once; false (and nothing changes) when it was already set. Captures
  // start only once it is set.
  bool set_app_handle(LookupApp app);
  std::optional<LookupApp> app_handle() const;

  // The body of the thread "quillory-global-hotkey": installs the key watch and feeds it to
  // keyboard_hook_proc for the rest of the run (until the desktop's stop_key_hook). A failed
  // installation is logged and the look-up stays off.
  void global_hotkey_thread();

  // One key event of the session: counts Ctrl presses and starts a capture on a double one.
  void keyboard_hook_proc(const hotkey::KeyEvent& event);

  // The body of one capture thread.
  void capture_selected_text(const LookupApp& app);

  // Up to kClipboardOpenAttempts attempts, waiting kClipboardRetryMillis after each failed
  // one; true once the clipboard is open.
  bool open_clipboard();
  // The clipboard's text (clipboard_text_from), or none when it cannot be opened or holds no
  // text.
  std::optional<std::string> read_clipboard_text();

  // The flags, for tests.
  bool ctrl_down() const { return ctrl_down_.load(); }
  uint64_t last_ctrl_ms() const { return last_ctrl_ms_.load(); }
  bool capture_busy() const { return capture_busy_.load(); }
  bool injecting_keys() const { return injecting_keys_.load(); }

 private:
  void restore_clipboard(const std::string& text);

  hotkey::Desktop& desktop_;
  Hooks hooks_;
  std::atomic<bool> injecting_keys_{false};
  std::atomic<bool> ctrl_down_{false};
  std::atomic<uint64_t> last_ctrl_ms_{0};
  std::atomic<bool> capture_busy_{false};
  std::atomic<LookupApp*> app_{nullptr};
};

// The program's one look-up, made over `desktop` (not null) by the first call; later calls
// return it and drop their desktop. It lives until the process ends. The program's entry
// calls it with the X11 desktop before the shell is built, so that the backend never names
// X11 itself.
GlobalLookup& install_global_lookup(std::unique_ptr<hotkey::Desktop> desktop);

// The look-up install_global_lookup made, or null when none was made (as in tests of the
// set-up, which then start no hotkey thread).
GlobalLookup* installed_global_lookup();

// Starts the thread "quillory-global-hotkey" running lookup.global_hotkey_thread(), not
// joined. Errors: "failed to spawn thread: <reason>" when the thread cannot be started.
TextResult<void> start_global_hotkey_thread(GlobalLookup& lookup);

}  // namespace quillory

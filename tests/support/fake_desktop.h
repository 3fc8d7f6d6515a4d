// FakeDesktop: a hotkey::Desktop for tests. It plays a desktop with one program in front (its
// process id and what it has selected), a clipboard that holds text, or something that is not
// text, or nothing, and a key watch that replays a scripted list of events. The program in
// front answers a typed Ctrl+C like a real one: it copies its selection to the clipboard, and
// with nothing selected leaves the clipboard alone.
//
// Thread safety: every member may be called from any thread; the record is behind a mutex.
// on_key_sent runs without the mutex held.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/desktop.h"

namespace quillory {

class FakeDesktop : public hotkey::Desktop {
  // Runs f with the record locked; f's result is returned.
  template <typename F>
  auto locked(F&& f) const -> decltype(f()) {
    std::lock_guard<std::mutex> lock(mutex_);
    return f();
  }

 public:
  struct SentKey {
    uint16_t virtual_key;
    bool key_up;
    bool operator==(const SentKey&) const = default;
  };

  // --- the scene

  void set_foreground(std::optional<uint32_t> pid) { locked([&] { foreground_ = pid; }); }
  // What the program in front copies on Ctrl+C; none: it has no selection.
  void set_selection(std::optional<std::string> text) { locked([&] { selection_ = std::move(text); }); }
  // The clipboard holds this text (and nothing else).
  void set_clipboard(std::string text) {
    locked([&] { clipboard_ = Clipboard{std::move(text), false}; });
  }
  // The clipboard holds something that is not text (a picture).
  void set_clipboard_picture() { locked([&] { clipboard_ = Clipboard{std::nullopt, true}; }); }
  // The next `count` attempts to open the clipboard fail; -1: every attempt does.
  void fail_clipboard_opens(int count) { locked([&] { open_failures_ = count; }); }
  void set_hook_error(std::optional<hotkey::HookError> error) { locked([&] { hook_error_ = std::move(error); }); }
  void set_key_script(std::vector<hotkey::KeyEvent> events) { locked([&] { script_ = std::move(events); }); }
  // Runs after every synthetic key, as the key watch would see it arrive.
  void on_key_sent(std::function<void(const SentKey&)> callback) { locked([&] { on_key_sent_ = std::move(callback); }); }

  // --- what happened

  std::optional<std::string> clipboard_text_now() const { return locked([&] { return clipboard_.text; }); }
  bool clipboard_holds_picture() const { return locked([&] { return clipboard_.picture; }); }
  std::vector<SentKey> sent_keys() const { return locked([&] { return sent_; }); }
  int clipboard_writes() const { return locked([&] { return writes_; }); }
  bool hook_installed() const { return locked([&] { return installed_; }); }

  // --- hotkey::Desktop

  std::optional<hotkey::HookError> install_key_hook() override {
    return locked([&] {
      installed_ = !hook_error_;
      return hook_error_;
    });
  }

  void run_key_hook(const KeyHandler& on_key) override {
    std::vector<hotkey::KeyEvent> events = locked([&] { return script_; });
    for (const hotkey::KeyEvent& event : events) on_key(event);
  }

  void stop_key_hook() override {}

  std::optional<uint32_t> foreground_process_id() override { return locked([&] { return foreground_; }); }

  void send_key(uint16_t virtual_key, bool key_up) override {
    SentKey key{virtual_key, key_up};
    std::function<void(const SentKey&)> callback = locked([&] {
      sent_.push_back(key);
      if (virtual_key == hotkey::kVkControl) ctrl_held_ = !key_up;
      if (virtual_key == hotkey::kVkC && !key_up && ctrl_held_ && selection_) {
        clipboard_ = Clipboard{selection_, false};
      }
      return on_key_sent_;
    });
    if (callback) callback(key);
  }

  bool open_clipboard() override {
    return locked([&] {
      if (open_failures_ != 0) {
        if (open_failures_ > 0) --open_failures_;
        return false;
      }
      open_ = true;
      return true;
    });
  }

  std::optional<std::string> clipboard_text() override {
    return locked([&] { return open_ ? clipboard_.text : std::nullopt; });
  }

  bool set_clipboard_text(std::string_view text) override {
    return locked([&] {
      if (!open_) return false;
      clipboard_ = Clipboard{std::string(text), false};
      ++writes_;
      return true;
    });
  }

  void close_clipboard() override { locked([&] { open_ = false; }); }

 private:
  struct Clipboard {
    std::optional<std::string> text;
    bool picture = false;
  };

  mutable std::mutex mutex_;
  std::optional<uint32_t> foreground_;
  std::optional<std::string> selection_;
  Clipboard clipboard_;
  int open_failures_ = 0;
  bool open_ = false;
  bool ctrl_held_ = false;
  int writes_ = 0;
  std::optional<hotkey::HookError> hook_error_;
  bool installed_ = false;
  std::vector<hotkey::KeyEvent> script_;
  std::vector<SentKey> sent_;
  std::function<void(const SentKey&)> on_key_sent_;
};

}  // namespace quillory

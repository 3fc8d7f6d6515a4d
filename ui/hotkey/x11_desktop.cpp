#include "ui/hotkey/x11_desktop.h"

#include <mutex>

#include "ui/hotkey/clipboard_owner.h"
#include "ui/hotkey/x11_display.h"
#include "ui/hotkey/x11_foreground.h"
#include "ui/hotkey/x11_key_hook.h"
#include "ui/hotkey/x11_keys.h"
#include "ui/hotkey/x11_selection.h"

namespace quillory::hotkey {
namespace {

class X11Desktop : public Desktop {
 public:
  std::optional<HookError> install_key_hook() override { return hook_.install(); }
  void run_key_hook(const KeyHandler& on_key) override { hook_.run(on_key); }
  void stop_key_hook() override { hook_.stop(); }

  std::optional<uint32_t> foreground_process_id() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return connected() ? hotkey::foreground_process_id(*display_) : std::nullopt;
  }

  void send_key(uint16_t virtual_key, bool key_up) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // A key the keyboard has no code for, or a server without XTEST, is a key not sent: the
    // look-up then reads the clipboard as it finds it.
    if (connected()) (void)send_virtual_key(display_->get(), virtual_key, key_up);
  }

  // X has no clipboard lock: opening is having a connection, and holding the session's lock.
  bool open_clipboard() override {
    std::unique_lock<std::mutex> session(clipboard_mutex_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!connected()) return false;
    }
    session_ = std::move(session);
    return true;
  }

  std::optional<std::string> clipboard_text() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!connected()) return std::nullopt;
    return read_selection_text(*display_, window_, display_->atom("CLIPBOARD"));
  }

  bool set_clipboard_text(std::string_view text) override {
    return ClipboardOwner::instance().take(text);
  }

  void close_clipboard() override {
    // Taken out of session_ while its lock is still held, and released as it goes: unlocking
    // session_ in place would write to it after another thread's open_clipboard owns it.
    std::unique_lock<std::mutex> closing(std::move(session_));
  }

 private:
  // Opens the connection on first use, and again after a failed attempt. Called with mutex_.
  bool connected() {
    if (!display_) {
      display_ = X11Display::open();
      if (display_) window_ = display_->make_helper_window(PropertyChangeMask);
    }
    return display_ != nullptr;
  }

  X11KeyHook hook_;
  std::mutex mutex_;  // the connection below
  std::unique_ptr<X11Display> display_;
  Window window_ = None;
  std::mutex clipboard_mutex_;  // one clipboard session at a time
  std::unique_lock<std::mutex> session_;
};

}  // namespace

std::unique_ptr<Desktop> make_x11_desktop() { return std::make_unique<X11Desktop>(); }

void keep_clipboard_after_exit() {
  // A program that never put a text on the clipboard has nothing to hand over.
  if (ClipboardOwner* owner = ClipboardOwner::existing()) owner->hand_over_at_exit();
}

}  // namespace quillory::hotkey

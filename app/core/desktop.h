// Desktop: what the system-wide double-Ctrl look-up needs of the desktop session, with no
// window-system type in sight: a watch on every key of the session, synthetic keys, the
// process behind the window in front, and the clipboard's text. The backend defines it and the
// look-up's logic is written against it (and tested against a fake); the X11 layer above the
// backend implements it, and make_x11_desktop() (ui/hotkey/x11_desktop.h) is the real one.
//
// Keys are numbered by their virtual-key codes (the Ctrl keys and C are all the look-up
// uses); every other key is reported as kVkNone.
//
// Thread safety: the key watch belongs to the thread that installs and runs it;
// stop_key_hook may be called from any thread. The other members may be called from any
// thread; the clipboard members only between open_clipboard and close_clipboard, by the
// thread that opened it, and one such session is open at a time (open_clipboard waits for a
// running session of another thread to close).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillory::hotkey {

inline constexpr uint16_t kVkNone = 0;
inline constexpr uint16_t kVkControl = 0x11;   // either Ctrl key
inline constexpr uint16_t kVkC = 0x43;
inline constexpr uint16_t kVkLControl = 0xA2;
inline constexpr uint16_t kVkRControl = 0xA3;

// One key press or release anywhere in the session.
struct KeyEvent {
  uint16_t virtual_key = kVkNone;
  bool key_up = false;
  // Made by a program rather than typed (on X11: it came from an XTEST device).
  bool injected = false;
};

// Why the key watch could not be installed: a number for the log and a description.
struct HookError {
  uint32_t code = 0;
  std::string description;
};

class Desktop {
 public:
  using KeyHandler = std::function<void(const KeyEvent&)>;

  virtual ~Desktop() = default;

  // Starts watching every key press and release of the session, without taking any key away
  // from the program it is meant for.
  virtual std::optional<HookError> install_key_hook() = 0;

  // After a successful install: hands every key event to on_key, on this thread, in the order
  // they happened, until stop_key_hook; then removes the watch.
  virtual void run_key_hook(const KeyHandler& on_key) = 0;

  // Makes run_key_hook return (before it runs: makes it return at once).
  virtual void stop_key_hook() = 0;

  // The process id of the window in front, or none when no window is in front or its process
  // is unknown.
  virtual std::optional<uint32_t> foreground_process_id() = 0;

  // Presses (key_up false) or releases a key as if typed, into whatever window has the focus.
  virtual void send_key(uint16_t virtual_key, bool key_up) = 0;

  // Opens the clipboard for this thread; false when it cannot be reached now.
  virtual bool open_clipboard() = 0;
  // The clipboard's text as its owner hands it out (meant to be UTF-8, not checked), or none
  // when the clipboard holds no text.
  virtual std::optional<std::string> clipboard_text() = 0;
  // Empties the clipboard and puts the text on it as its only content. False when that failed.
  virtual bool set_clipboard_text(std::string_view text) = 0;
  virtual void close_clipboard() = 0;
};

}  // namespace quillory::hotkey

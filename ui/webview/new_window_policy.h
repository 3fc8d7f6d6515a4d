// What the shell does when a page asks for a new window (a link with target=_blank,
// window.open). The program has one window and opens no other: the address a user's click
// asked to open goes to the user's default program for it (the browser, the mail program)
// when it is a web or mail address; anything else is refused.
//
// Only the user's mouse click on a link with a target counts (the shell tells it from WebKit's
// navigation action); a script's window.open never does. One click opens one address: a link
// clicked twice at once (a double click) opens it once, as an address asked for within
// kOneClick of the last one opened is refused.
//
// Thread safety: NewWindowPolicy belongs to one thread.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace quillory::shell {

enum class NewWindowAnswer {
  kOpenWithDefaultProgram,
  kRefuseWithoutClick,  // not the user's mouse click on a link
  kRefuseAddress,       // not an http, https or mailto address (an entry's own, a file...)
  kRefuseSameClick,     // asked within kOneClick of the last address opened
};

class NewWindowPolicy {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kOneClick{1000};

  // user_click: the request is the user's mouse click on a link. An answer to open counts as
  // the last address opened.
  NewWindowAnswer answer(std::string_view uri, bool user_click, Clock::time_point now);

 private:
  std::optional<Clock::time_point> last_opened_;
};

}  // namespace quillory::shell

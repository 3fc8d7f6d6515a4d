#include "ui/webview/new_window_policy.h"

#include "ui/webview/navigation_policy.h"

namespace quillory::shell {

NewWindowAnswer NewWindowPolicy::answer(std::string_view uri, bool user_click, Clock::time_point now) {
  if (!user_click) return NewWindowAnswer::kRefuseWithoutClick;
  if (!is_web_or_mail_address(uri)) return NewWindowAnswer::kRefuseAddress;
  if (last_opened_ && now - *last_opened_ < kOneClick) return NewWindowAnswer::kRefuseSameClick;
  last_opened_ = now;
  return NewWindowAnswer::kOpenWithDefaultProgram;
}

}  // namespace quillory::shell

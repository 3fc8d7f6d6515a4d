#include "ui/webview/new_window_policy.h"

#include <glib.h>

#include <string>

namespace quillory::shell {
namespace {

// Whether the URI is an http or https address with a host, or a mailto address.
bool is_web_or_mail_address(std::string_view uri_text) {
  GUri* uri = g_uri_parse(std::string(uri_text).c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (uri == nullptr) return false;
  const std::string_view scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  const bool web = (scheme == "http" || scheme == "https") && host != nullptr && *host != '\0';
  const bool mail = scheme == "mailto";
  g_uri_unref(uri);
  return web || mail;
}

}  // namespace

NewWindowAnswer NewWindowPolicy::answer(std::string_view uri, bool user_click, Clock::time_point now) {
  if (!user_click) return NewWindowAnswer::kRefuseWithoutClick;
  if (!is_web_or_mail_address(uri)) return NewWindowAnswer::kRefuseAddress;
  if (last_opened_ && now - *last_opened_ < kOneClick) return NewWindowAnswer::kRefuseSameClick;
  last_opened_ = now;
  return NewWindowAnswer::kOpenWithDefaultProgram;
}

}  // namespace quillory::shell

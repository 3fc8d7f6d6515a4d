#include "ui/webview/navigation_policy.h"

#include <glib.h>

#include <string>

#include "shell_config/shell_config.h"

namespace quillory::shell {
namespace {

std::string_view without_fragment(std::string_view uri) { return uri.substr(0, uri.find('#')); }

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether the URI's scheme is `scheme`, given in small letters (schemes compare without regard
// to case).
bool on_scheme(std::string_view uri, std::string_view scheme) {
  if (uri.size() <= scheme.size() || uri[scheme.size()] != ':') return false;
  for (size_t i = 0; i < scheme.size(); ++i) {
    const char c = uri[i];
    if (!is_ascii_alpha(c) || (c | 0x20) != scheme[i]) return false;
  }
  return true;
}

bool on_page_scheme(std::string_view uri) { return on_scheme(uri, kPageScheme); }

}  // namespace

bool allows_top_document(std::string_view uri, std::string_view page_uri) {
  return without_fragment(uri) == page_uri;
}

bool allows_leaving_own_schemes(std::string_view uri, bool user_click, const std::vector<std::string>& own_schemes) {
  if (on_scheme(uri, "about")) return true;
  for (const std::string& scheme : own_schemes) {
    if (on_scheme(uri, scheme)) return true;
  }
  return user_click && is_web_or_mail_address(uri);
}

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

bool allows_navigation(std::string_view uri, NavigationCause cause, std::string_view page_uri) {
  if (!on_page_scheme(uri)) return true;
  return allows_top_document(uri, page_uri) && cause != NavigationCause::kOther;
}

}  // namespace quillory::shell

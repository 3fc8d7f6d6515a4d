#include "app/core/content_type.h"

#include <gio/gio.h>

#include <array>

#include "mdx/utils/utils.h"

namespace quillory {
namespace {

// Kinds of type whose every subtype a page loads.
constexpr std::array<std::string_view, 4> kPageResourceKinds = {"image/", "audio/", "video/", "font/"};
// Further page types, with the older names of the font types that some MIME tables still give.
constexpr std::array<std::string_view, 8> kPageResourceTypes = {
    "text/css",           "text/html",         "application/xhtml+xml", "application/javascript",
    "text/javascript",    "application/font-woff", "application/x-font-ttf", "application/x-font-otf"};

}  // namespace

std::string_view page_file_content_type(std::string_view name) {
  const size_t dot = name.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (extension == "html") return kHtmlContentType;
  if (extension == "js") return kJavascriptContentType;
  if (extension == "css") return kCssContentType;
  return kOctetStream;
}

std::optional<std::string_view> path_extension(std::string_view path) {
  const size_t sep = path.find_last_of("/\\");
  const std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
  if (name == "..") return std::nullopt;
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::optional<std::string> mime_type_for_extension(std::string_view extension) {
  // An empty extension or one the C API would cut short names nothing.
  if (extension.empty() || extension.find('\0') != std::string_view::npos) return std::nullopt;
  // shared-mime-info gives ".otf" to OpenDocument formula templates; pages load it as a font.
  if (mdx::ascii_iequals(extension, "otf")) return std::string("font/otf");
  // Guessed from a bare name "x.<ext>" so that only the extension's globs can match (the
  // table also holds whole-name globs such as "Makefile").
  const std::string name = "x." + std::string(extension);
  gboolean uncertain = FALSE;
  gchar* content_type = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
  if (content_type == nullptr) return std::nullopt;
  gchar* mime = g_content_type_get_mime_type(content_type);
  g_free(content_type);
  if (mime == nullptr) return std::nullopt;
  std::string result(mime);
  g_free(mime);
  // GIO answers "application/octet-stream" when no glob matched; that is our default anyway.
  if (result.empty()) return std::nullopt;
  return result;
}

std::string resource_content_type(std::string_view path) {
  std::string lower = mdx::ascii_lowercase(path);
  const size_t question = lower.find('?');
  if (question != std::string::npos) lower.resize(question);
  if (lower.ends_with(".css")) return kCssContentType;
  const std::optional<std::string_view> extension = path_extension(lower);
  if (!extension) return kOctetStream;
  std::optional<std::string> mime = mime_type_for_extension(*extension);
  return mime ? std::move(*mime) : std::string(kOctetStream);
}

bool is_page_resource_type(std::string_view content_type) {
  for (std::string_view kind : kPageResourceKinds) {
    if (content_type.starts_with(kind) && content_type.size() > kind.size()) return true;
  }
  // kCssContentType carries its character set; the bare type counts alike.
  const std::string_view type = content_type.substr(0, content_type.find(';'));
  for (std::string_view page_type : kPageResourceTypes) {
    if (type == page_type) return true;
  }
  return false;
}

}  // namespace quillory

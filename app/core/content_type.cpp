#include "app/core/content_type.h"

#include <gio/gio.h>

#include "mdx/utils/utils.h"

namespace quillory {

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

}  // namespace quillory

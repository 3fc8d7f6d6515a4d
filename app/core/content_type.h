// The content types the program's schemes answer with, in one table: the page files by their
// extension (html, js, css), the fixed types of the mdx routes, and the resources of a
// dictionary, whose types come from the ".css" rule, then the platform's MIME table (GIO with
// shared-mime-info, which names ".otf" an office template: that one font extension is ours)
// and "application/octet-stream" by default; and which of those types a page loads.
//
// Thread safety: every function may be called from any thread (GIO guards its MIME database).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillory {

inline constexpr char kHtmlContentType[] = "text/html; charset=utf-8";
inline constexpr char kJavascriptContentType[] = "application/javascript; charset=utf-8";
inline constexpr char kCssContentType[] = "text/css; charset=utf-8";
inline constexpr char kPlainTextContentType[] = "text/plain; charset=utf-8";
inline constexpr char kOctetStream[] = "application/octet-stream";

// The content type of a page file of the program: by the text after the last '.' of the name,
// compared exactly, "html", "js" or "css"; anything else is kOctetStream.
std::string_view page_file_content_type(std::string_view name);

// The extension of a path: the text after the last '.' of its last component ('/' and '\'
// both separate components). None when that component has no '.', when its only '.' is its
// first character, or when it is "..". The text is returned as it stands (no case change).
std::optional<std::string_view> path_extension(std::string_view path);

// The first MIME type the platform's table registers for files with this extension (given
// without its dot), or none when it registers none; "otf" (any case) is "font/otf".
std::optional<std::string> mime_type_for_extension(std::string_view extension);

// The content type a resource path is served with: the path with ASCII capitals made small and
// cut at its first '?'; ending in ".css" it is kCssContentType, otherwise the MIME type of its
// extension, or kOctetStream when it has none or the table knows none.
std::string resource_content_type(std::string_view path);

// Whether a content type (as resource_content_type gives it) is one a page loads: a picture, a
// sound, a video, a font, a style sheet, a script or an HTML page. Other files (texts, data,
// documents, keys, anything without a known type) are nothing a page needs.
bool is_page_resource_type(std::string_view content_type);

}  // namespace quillory

#include "ui/webview/log_lines.h"

namespace quillory::shell {

std::optional<std::string> ReportLimit::line(std::string_view text) {
  if (reported_ >= limit_) return std::nullopt;
  ++reported_;
  std::string line(text);
  if (reported_ == limit_) line += " (later ones go unlogged)";
  return line;
}

std::string page_text_for_log(std::string_view text, size_t max_chars) {
  std::string out = "\"";
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool starts_char = (byte & 0xC0) != 0x80;
    if (starts_char && chars++ == max_chars) {
      out += "…";
      break;
    }
    out += byte < 0x20 || byte == 0x7F ? ' ' : static_cast<char>(byte);
  }
  out += '"';
  return out;
}

}  // namespace quillory::shell

#include "app/base/printable_text.h"

#include <cstdio>

#include "platform/text/utf8.h"

namespace quillory {
namespace {

void append_escape(std::string& out, const char* format, unsigned value) {
  char escape[8];
  std::snprintf(escape, sizeof escape, format, value);
  out += escape;
}

}  // namespace

std::string printable_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t pos = 0; pos < bytes.size();) {
    const size_t start = pos;
    const char32_t c = text::next_code_point(bytes, pos);
    const std::string_view taken = bytes.substr(start, pos - start);
    if (c == text::kReplacementCharacter && taken != text::kReplacementUtf8) {
      for (const char byte : taken) append_escape(out, "\\x%02X", static_cast<unsigned char>(byte));
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      append_escape(out, "\\x%02X", static_cast<unsigned>(c));
    } else if (c >= 0x80 && c <= 0x9F) {
      append_escape(out, "\\u%04X", static_cast<unsigned>(c));
    } else {
      out += taken;
    }
  }
  return out;
}

}  // namespace quillory

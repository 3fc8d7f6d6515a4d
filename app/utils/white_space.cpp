#include "app/utils/white_space.h"

#include <cstddef>

#include "mdx/utils/utils.h"

namespace quillory {
namespace {

// The length of a UTF-8 sequence from its lead byte, 0 for a byte that leads none.
size_t sequence_length(unsigned char lead) {
  return lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
         : (lead & 0xF8) == 0xF0 ? 4 : 0;
}

// Decodes the well-formed sequence `bytes` (as checked by is_valid_utf8).
char32_t decode(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  char32_t c = bytes.size() == 1 ? lead : bytes.size() == 2 ? (lead & 0x1F)
               : bytes.size() == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (size_t i = 1; i < bytes.size(); ++i) c = (c << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3F);
  return c;
}

// The length of the character that starts the text, 0 when it does not start with one.
size_t first_char(std::string_view text, char32_t* out) {
  if (text.empty()) return 0;
  const size_t length = sequence_length(static_cast<unsigned char>(text[0]));
  if (length == 0 || length > text.size() || !mdx::is_valid_utf8(text.substr(0, length))) return 0;
  *out = decode(text.substr(0, length));
  return length;
}

// The length of the character that ends the text, 0 when it does not end with one.
size_t last_char(std::string_view text, char32_t* out) {
  size_t start = text.size();
  size_t continuation = 0;
  while (start > 0 && continuation < 4 &&
         (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) {
    --start;
    ++continuation;
  }
  if (start == 0) return 0;
  --start;
  const std::string_view bytes = text.substr(start);
  if (sequence_length(static_cast<unsigned char>(text[start])) != bytes.size() ||
      !mdx::is_valid_utf8(bytes)) {
    return 0;
  }
  *out = decode(bytes);
  return bytes.size();
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim_leading_whitespace(std::string_view text) {
  for (;;) {
    char32_t c = 0;
    const size_t length = first_char(text, &c);
    if (length == 0 || !is_white_space(c)) return text;
    text.remove_prefix(length);
  }
}

std::string_view trim_trailing_whitespace(std::string_view text) {
  for (;;) {
    char32_t c = 0;
    const size_t length = last_char(text, &c);
    if (length == 0 || !is_white_space(c)) return text;
    text.remove_suffix(length);
  }
}

std::string_view trim_whitespace(std::string_view text) {
  return trim_trailing_whitespace(trim_leading_whitespace(text));
}

}  // namespace quillory

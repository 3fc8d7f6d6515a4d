#include "platform/text/utf8.h"

#include <cstdint>
#include <cstring>

namespace quillory::text {
namespace {

// One step of UTF-8 decoding at bytes[pos]. Returns the code point and sets len; on a malformed
// sequence returns -1 and sets len to the length of its maximal ill-formed subpart, with
// truncated set when the sequence was cut short by the end of the input.
int32_t utf8_step(const unsigned char* p, size_t n, size_t& len, bool& truncated) {
  truncated = false;
  unsigned char b = p[0];
  if (b < 0x80) {
    len = 1;
    return b;
  }
  int need;
  int32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    cp = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    cp = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    len = 1;
    return -1;
  }
  size_t i = 1;
  for (int k = 0; k < need; ++k, ++i) {
    if (i >= n) {
      len = i;
      truncated = true;
      return -1;
    }
    unsigned char c = p[i];
    if (c < lo || c > hi) {
      len = i;
      return -1;
    }
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (c & 0x3F);
  }
  len = i;
  return cp;
}

// Length of the leading run of ASCII bytes.
size_t ascii_prefix(const unsigned char* p, size_t n) {
  size_t i = 0;
  while (i + 8 <= n) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

char32_t next_code_point(std::string_view text, size_t& pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  size_t len;
  bool truncated;
  const int32_t cp = utf8_step(p, text.size() - pos, len, truncated);
  pos += len;
  return cp < 0 ? kReplacementCharacter : static_cast<char32_t>(cp);
}

char32_t previous_code_point(std::string_view text, size_t& end) {
  // Every byte that is not a continuation byte begins a character when decoding forwards. So
  // the last character begins at the nearest such byte at most three bytes back, provided the
  // sequence that begins there reaches `end`; else the last byte is a malformed one of its own.
  text = text.substr(0, end);
  size_t start = end - 1;
  const size_t floor = end >= 4 ? end - 4 : 0;
  while (start > floor && is_continuation(text[start])) --start;
  size_t pos = start;
  const char32_t cp = next_code_point(text, pos);
  if (pos == end) {
    end = start;
    return cp;
  }
  end -= 1;
  return kReplacementCharacter;
}

size_t count_code_points(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t count = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t ascii = ascii_prefix(p + pos, text.size() - pos);
    count += ascii;
    pos += ascii;
    if (pos == text.size()) break;
    next_code_point(text, pos);
    ++count;
  }
  return count;
}

size_t skip_code_points(std::string_view text, size_t pos, size_t count) {
  for (; count > 0 && pos < text.size(); --count) next_code_point(text, pos);
  return pos;
}

bool is_valid_utf8(std::string_view bytes) { return !utf8_error_text(bytes).has_value(); }

std::optional<std::string> utf8_error_text(std::string_view bytes) {
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    i += ascii_prefix(p + i, n - i);
    if (i >= n) break;
    size_t len;
    bool truncated;
    if (utf8_step(p + i, n - i, len, truncated) < 0) {
      if (truncated) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
      return "invalid utf-8 sequence of " + std::to_string(len) + " bytes from index " +
             std::to_string(i);
    }
    i += len;
  }
  return std::nullopt;
}

void append_utf8(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacementCharacter;
  char bytes[4];
  out.append(bytes, static_cast<size_t>(write_utf8(bytes, cp) - bytes));
}

bool append_utf8_repaired(std::string_view bytes, std::string& out) {
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  size_t i = 0;
  bool clean = true;
  while (i < n) {
    // Copy the longest well-formed run at once.
    size_t run = i;
    while (run < n) {
      run += ascii_prefix(p + run, n - run);
      if (run >= n) break;
      size_t len;
      bool truncated;
      if (utf8_step(p + run, n - run, len, truncated) < 0) break;
      run += len;
    }
    out.append(bytes.data() + i, run - i);
    i = run;
    if (i >= n) break;
    size_t len;
    bool truncated;
    utf8_step(p + i, n - i, len, truncated);
    out.append("\xEF\xBF\xBD");
    clean = false;
    i += len;
  }
  return clean;
}

std::string utf8_excerpt(std::string_view text, size_t max_chars) {
  std::string out;
  if (skip_code_points(text, 0, max_chars) == text.size()) {
    append_utf8_repaired(text, out);
    return out;
  }
  const size_t head_end = skip_code_points(text, 0, max_chars - max_chars / 2);
  size_t tail_start = text.size();
  for (size_t i = 0; i < max_chars / 2; ++i) previous_code_point(text, tail_start);
  append_utf8_repaired(text.substr(0, head_end), out);
  out += "…";
  append_utf8_repaired(text.substr(tail_start), out);
  return out;
}

std::string_view trim_leading_unicode_whitespace(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t next = pos;
    if (!is_unicode_whitespace(next_code_point(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_trailing_unicode_whitespace(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    size_t start = end;
    if (!is_unicode_whitespace(previous_code_point(text, start))) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  return trim_trailing_unicode_whitespace(trim_leading_unicode_whitespace(text));
}

}  // namespace quillory::text

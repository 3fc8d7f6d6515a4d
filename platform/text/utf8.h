// UTF-8: decoding characters forwards and backwards, encoding code points, repairing and
// checking byte strings, and the Unicode White_Space tests over UTF-8 text. The ground floor's
// text room: every layer uses these and no decoder of its own.
//
// Malformed bytes follow one rule everywhere, the Encoding Standard's UTF-8 decoder: each
// maximal ill-formed subpart (a byte that cannot begin a sequence, or a lead byte with the
// continuation bytes that were still valid for it when the sequence broke off) is one character,
// U+FFFD. Walking a text backwards gives the same characters as walking it forwards.
//
// Thread safety: pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillory::text {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;
inline constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";

// Decodes the character at text[pos] and moves pos past it; pos < text.size().
char32_t next_code_point(std::string_view text, size_t& pos);

// Decodes the character that ends at text[end - 1] and moves end back to its first byte;
// 0 < end <= text.size().
char32_t previous_code_point(std::string_view text, size_t& end);

// Calls f(c) for every character c of the text, in order.
template <typename F>
void for_each_code_point(std::string_view text, F&& f) {
  for (size_t pos = 0; pos < text.size();) f(next_code_point(text, pos));
}

// The number of characters of the text.
size_t count_code_points(std::string_view text);

// The position after `count` characters from pos, or text.size() when fewer remain.
size_t skip_code_points(std::string_view text, size_t pos, size_t count);

// Writes the UTF-8 form of a Unicode scalar value (not a surrogate, at most U+10FFFF) to out,
// which has room for 4 bytes; returns the position after it.
inline char* write_utf8(char* out, char32_t cp) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// Appends the UTF-8 form of a code point (a surrogate or a value above U+10FFFF becomes U+FFFD).
void append_utf8(std::string& out, char32_t cp);

// Appends bytes as UTF-8 with every malformed sequence replaced by U+FFFD. Returns false when
// anything was replaced.
bool append_utf8_repaired(std::string_view bytes, std::string& out);

// A piece of the text short enough to quote in a message (a file's text can run to megabytes):
// the text itself when it has at most max_chars characters, else its first and last
// max_chars / 2 characters (the first half gets the odd one) with "…" where the rest was cut.
// Cuts fall between characters; malformed sequences become U+FFFD.
inline constexpr size_t kExcerptChars = 200;
std::string utf8_excerpt(std::string_view text, size_t max_chars = kExcerptChars);

// Whether bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Rust-style description of the first UTF-8 error in bytes, e.g.
// "invalid utf-8 sequence of 1 bytes from index 3" or
// "incomplete utf-8 byte sequence from index 5"; nullopt when bytes are valid UTF-8.
std::optional<std::string> utf8_error_text(std::string_view bytes);

// Whether c has the Unicode White_Space property.
constexpr bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The text without the White_Space characters at its start, its end, or both. A malformed
// sequence is U+FFFD, which is not white space, so it ends the trimming.
std::string_view trim_leading_unicode_whitespace(std::string_view text);
std::string_view trim_trailing_unicode_whitespace(std::string_view text);
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace quillory::text

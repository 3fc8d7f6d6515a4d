#include "mdx/utils/compact_stylesheet.h"

#include <libxml/HTMLparser.h>

#include <cstdint>
#include <optional>

#include "mdx/utils/utils.h"
#include "platform/text/utf8.h"

namespace mdx {

namespace text = ::quillory::text;

namespace {

constexpr char kGrave = '`';
constexpr uint32_t kMaxStyleNumber = 255;
// Longest reference body worth looking at: the longest HTML 4.01 entity name is 8 characters and
// a numeric reference of a valid code point needs at most 8 (leading zeros aside).
constexpr size_t kMaxReferenceBody = 32;

// An optional '+' and then only decimal digits (at least one), value within 32 bits.
std::optional<uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}


int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// "#123" or "#x7B": a Unicode scalar value other than NUL.
std::optional<uint32_t> numeric_reference(std::string_view body) {
  body.remove_prefix(1);  // '#'
  int base = 10;
  if (!body.empty() && (body.front() == 'x' || body.front() == 'X')) {
    base = 16;
    body.remove_prefix(1);
  }
  if (body.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : body) {
    const int digit = base == 16 ? hex_value(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (digit < 0) return std::nullopt;
    value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit);
    if (value > 0x10FFFF) return std::nullopt;
  }
  if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return value;
}

// A named entity of HTML 4.01, or &apos;. Names are case-sensitive.
std::optional<uint32_t> named_reference(std::string_view name) {
  for (char c : name) {
    if (!is_ascii_alnum(c)) return std::nullopt;
  }
  if (name == "apos") return 0x27;
  const std::string terminated(name);
  const htmlEntityDesc* entity = htmlEntityLookup(reinterpret_cast<const xmlChar*>(terminated.c_str()));
  if (entity == nullptr) return std::nullopt;
  return entity->value;
}

// The strict decoder: every '&' must begin a complete reference ending in ';'.
std::optional<std::string> decode_references(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    const size_t semi = text.find(';', amp + 1);
    if (semi == std::string_view::npos) return std::nullopt;
    const std::string_view body = text.substr(amp + 1, semi - amp - 1);
    if (body.empty() || body.size() > kMaxReferenceBody) return std::nullopt;
    const std::optional<uint32_t> cp =
        body.front() == '#' ? numeric_reference(body) : named_reference(body);
    if (!cp) return std::nullopt;
    text::append_utf8(out, *cp);
    i = semi + 1;
  }
  return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (true) {
    const size_t hit = text.find(from, i);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(i, hit - i));
    out.append(to);
    i = hit + from.size();
  }
  out.append(text.substr(i));
  return out;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string unescape_html_basic(std::string_view text) {
  if (std::optional<std::string> decoded = decode_references(text)) return std::move(*decoded);
  // Each replacement works on the previous one's result, so "&amp;lt;" ends as "&lt;".
  std::string out = replace_all(text, "&lt;", "<");
  out = replace_all(out, "&gt;", ">");
  out = replace_all(out, "&quot;", "\"");
  return replace_all(out, "&amp;", "&");
}

Result<CompactStylesheet> parse_compact_stylesheet(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    const size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }

  std::vector<CompactStyle> slots(CompactStylesheet::kSlotCount);
  bool defined = false;
  size_t i = 0;
  while (i < lines.size()) {
    const std::string_view number_line = lines[i++];
    // An empty last line is what a final line feed leaves; anywhere else it is a bad number.
    if (number_line.empty() && i == lines.size()) break;
    const std::optional<uint32_t> number = parse_u32(text::trim_unicode_whitespace(number_line));
    if (!number) return Err(MdxError::invalid_data_format("Invalid token in compact stylesheet"));
    if (*number > kMaxStyleNumber) {
      return Err(MdxError::invalid_data_format("Token out of range (0..255) in compact stylesheet"));
    }
    if (i == lines.size()) {
      return Err(MdxError::invalid_data_format(
          "Unexpected end of compact stylesheet (missing prefix)"));
    }
    const std::string_view prefix = lines[i++];
    if (i == lines.size()) {
      return Err(MdxError::invalid_data_format(
          "Unexpected end of compact stylesheet (missing suffix)"));
    }
    const std::string_view suffix = lines[i++];
    slots[*number] = CompactStyle{unescape_html_basic(prefix), unescape_html_basic(suffix)};
    defined = true;
  }

  CompactStylesheet sheet;
  if (defined) sheet.slots = std::move(slots);
  return sheet;
}

std::string apply_compact_stylesheet(std::string_view text, const CompactStylesheet& sheet) {
  std::string out;
  out.reserve(text.size() + 1024);
  static const CompactStyle kNoStyle;
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    if (text[i] != kGrave) {
      const size_t next = text.find(kGrave, i);
      const size_t stop = next == std::string_view::npos ? n : next;
      out.append(text.substr(i, stop - i));
      i = stop;
      continue;
    }
    // A marker attempt: the grave accent at i, digits, and a closing grave accent.
    size_t j = i + 1;
    uint32_t number = 0;
    while (j < n && is_ascii_digit(text[j])) {
      // Saturate: any value above the limit is as bad as any other.
      if (number <= kMaxStyleNumber) number = number * 10 + static_cast<uint32_t>(text[j] - '0');
      ++j;
    }
    if (j == n) {
      out.append(text.substr(i));
      break;
    }
    const bool has_digits = j > i + 1;
    if (text[j] != kGrave || !has_digits || number > kMaxStyleNumber) {
      // The pending text, including the character that ended the attempt.
      out.append(text.substr(i, j + 1 - i));
      i = j + 1;
      continue;
    }
    const size_t body_start = j + 1;
    const size_t next = text.find(kGrave, body_start);
    const size_t body_end = next == std::string_view::npos ? n : next;
    const CompactStyle& style = sheet.slots.size() > number ? sheet.slots[number] : kNoStyle;
    out.append(style.prefix);
    out.append(text.substr(body_start, body_end - body_start));
    out.append(style.suffix);
    i = body_end;  // the grave accent that ended the run starts the next attempt
  }
  return out;
}

}  // namespace mdx

#include "app/dict/header_attributes.h"

#include <cstdint>
#include <optional>

#include "mdx/utils/utils.h"
#include "platform/text/utf8.h"

namespace quillory {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The blanks that separate names in a tag: tab, line feed, form feed, carriage return, space.
bool is_tag_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == ':' || c == '-';
}

// The text between the first element's name and its '>', or none.
std::optional<std::string_view> first_tag(std::string_view text) {
  for (;;) {
    const size_t open = text.find('<');
    if (open == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(open + 1);
    const size_t close = rest.find('>');
    if (close == std::string_view::npos) return std::nullopt;
    if (!rest.empty() && (rest.front() == '?' || rest.front() == '!')) {
      text = rest.substr(close + 1);
      continue;
    }
    return rest.substr(0, close);
  }
}

int digit_value(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (!hex) return -1;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The scalar value of a numeric reference's name ("#65", "#x41", "#+65"), or none.
std::optional<char32_t> numeric_reference(std::string_view name) {
  if (name.empty() || name.front() != '#') return std::nullopt;
  name.remove_prefix(1);
  const bool hex = !name.empty() && (name.front() == 'x' || name.front() == 'X');
  if (hex) name.remove_prefix(1);
  if (!name.empty() && name.front() == '+') name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : name) {
    const int digit = digit_value(c, hex);
    if (digit < 0) return std::nullopt;
    value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    if (value > UINT32_MAX) return std::nullopt;
  }
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

std::optional<char32_t> reference_value(std::string_view name) {
  if (name == "lt") return U'<';
  if (name == "gt") return U'>';
  if (name == "amp") return U'&';
  if (name == "quot") return U'"';
  if (name == "apos") return U'\'';
  return numeric_reference(name);
}

}  // namespace

std::vector<HeaderAttribute> scan_header_attributes(std::string_view header_text) {
  while (header_text.starts_with(kByteOrderMark)) header_text.remove_prefix(kByteOrderMark.size());
  std::optional<std::string_view> found = first_tag(text::trim_unicode_whitespace(header_text));
  if (!found) return {};
  const std::string_view tag = *found;

  size_t pos = 0;
  while (pos < tag.size() && !is_tag_space(tag[pos]) && tag[pos] != '/') ++pos;
  if (pos == tag.size()) return {};

  std::vector<HeaderAttribute> attributes;
  for (;;) {
    while (pos < tag.size() && (is_tag_space(tag[pos]) || tag[pos] == '/')) ++pos;
    if (pos == tag.size()) break;
    const size_t name_start = pos;
    while (pos < tag.size() && is_name_char(tag[pos])) ++pos;
    if (pos == name_start) {
      ++pos;  // a byte that starts no name
      continue;
    }
    const std::string_view name = tag.substr(name_start, pos - name_start);
    while (pos < tag.size() && is_tag_space(tag[pos])) ++pos;
    if (pos == tag.size() || tag[pos] != '=') continue;
    ++pos;
    while (pos < tag.size() && is_tag_space(tag[pos])) ++pos;
    if (pos == tag.size()) break;
    const char quote = tag[pos];
    if (quote != '"' && quote != '\'') continue;  // unquoted: its bytes are read as names
    const size_t value_start = pos + 1;
    size_t value_end = tag.find(quote, value_start);
    if (value_end == std::string_view::npos) value_end = tag.size();
    attributes.push_back(HeaderAttribute{
        std::string(name),
        decode_header_entities(tag.substr(value_start, value_end - value_start))});
    pos = value_end == tag.size() ? tag.size() : value_end + 1;
  }
  return attributes;
}

std::string decode_header_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t amp = text.find('&', pos);
    if (amp == std::string_view::npos) break;
    out.append(text.substr(pos, amp - pos));
    const size_t semicolon = text.find(';', amp + 1);
    if (semicolon == std::string_view::npos) {
      out += '&';
      pos = amp + 1;
      continue;
    }
    if (std::optional<char32_t> c = reference_value(text.substr(amp + 1, semicolon - amp - 1))) {
      text::append_utf8(out, *c);
    } else {
      out.append(text.substr(amp, semicolon + 1 - amp));
    }
    pos = semicolon + 1;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace quillory

#include "mdx/storage/key_normalization.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "mdx/utils/utils.h"
#include "platform/text/utf8.h"

namespace mdx {

namespace text = ::quillory::text;

namespace {

// The single-character rule of key normalisation for a byte or unit below 256.
inline bool is_ascii_alnum(uint32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
// Returns the value to output, or -1 for nothing.
inline int32_t normalize_unit(uint32_t c, bool fold, bool strip) {
  if (fold && c >= 'A' && c <= 'Z') return static_cast<int32_t>(c + 0x20);
  if (strip && c < 0x80 && !is_ascii_alnum(c)) return -1;
  return static_cast<int32_t>(c);
}

// Whether the Unicode lower-casing of text is exactly `lower` (an ASCII text); cheap for the
// usual ASCII texts.
bool lowercases_to(std::string_view text, std::string_view lower) {
  if (ascii_iequals(text, lower)) return true;
  bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
  return !ascii && text.size() <= 4 * lower.size() && unicode_lowercase(text) == lower;
}

}  // namespace

KeyNormRule KeyNormRule::for_engine3() {
  KeyNormRule r;
  r.utf8_only = true;
  r.encoding = "utf-8";
  return r;
}

KeyNormRule KeyNormRule::for_engine12(bool is_utf16, bool is_binary, bool key_case_sensitive,
                                      bool strip_key, std::string encoding_text) {
  KeyNormRule r;
  r.utf16 = is_utf16;
  r.fold = !key_case_sensitive || is_binary;
  r.strip = strip_key && !is_binary;
  r.encoding = std::move(encoding_text);
  return r;
}

KeyNormRule key_norm_rule(const DbInfo& info) {
  if (info.header.engine_version == EngineVersion::kV3) return KeyNormRule::for_engine3();
  const DbHeader& h = info.header;
  return KeyNormRule::for_engine12(h.is_utf16, h.is_binary, h.key_case_sensitive, h.strip_key,
                                   h.encoding);
}

Result<std::string> normalize_key(std::string_view key, const DbInfo& info) {
  return normalize_key(key, key_norm_rule(info));
}

Result<std::string> normalize_key(std::string_view key, const KeyNormRule& rule) {
  if (rule.utf8_only) {
    std::string out;
    out.reserve(key.size());
    text::append_utf8_repaired(key, out);
    return out;
  }
  if (rule.utf16) return normalize_key_utf16(key, rule.fold, rule.strip);
  return normalize_key_bytes(key, rule.fold, rule.strip, rule.encoding);
}

std::string normalize_key_bytes(std::string_view key, bool fold, bool strip,
                                std::string_view encoding_text) {
  const bool is_gbk = lowercases_to(encoding_text, "gbk");
  const bool is_big5 = lowercases_to(encoding_text, "big5");
  std::string out;
  out.reserve(key.size());
  auto p = reinterpret_cast<const uint8_t*>(key.data());
  const size_t n = key.size();
  for (size_t i = 0; i < n; ++i) {
    uint32_t b = p[i];
    if (i + 1 < n && (is_gbk || is_big5)) {
      uint32_t c = p[i + 1];
      bool pair = is_big5 ? (b >= 0xA1 && b <= 0xF9 && ((c >= 0x40 && c <= 0x7E) || (c >= 0xA1 && c <= 0xFE)))
                          : (c != 0xFF && b * 256 + c >= 0x8141 && b * 256 + c <= 0xFEFD);
      if (pair) {
        out.push_back(static_cast<char>(b));
        out.push_back(static_cast<char>(c));
        ++i;
        continue;
      }
    }
    int32_t v = normalize_unit(b, fold, strip);
    if (v >= 0) out.push_back(static_cast<char>(v));
  }
  return out;
}

Result<std::string> normalize_key_utf16(std::string_view key, bool fold, bool strip) {
  if (key.size() % 2 != 0)
    return Err(MdxError::invalid_data_format("Wide char string length must be even"));
  std::string out;
  out.reserve(key.size());
  for (size_t i = 0; i < key.size(); i += 2) {
    uint16_t u = load_le16(key.data() + i);
    if (u >= 256) {
      out.push_back(key[i]);
      out.push_back(key[i + 1]);
      continue;
    }
    int32_t v = normalize_unit(u, fold, strip);
    if (v >= 0) append_le16(out, static_cast<uint16_t>(v));
  }
  return out;
}

}  // namespace mdx

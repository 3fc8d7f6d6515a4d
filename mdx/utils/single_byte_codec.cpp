#include "mdx/utils/single_byte_codec.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "mdx/utils/icu_converter.h"
#include "platform/text/utf8.h"

namespace mdx {

namespace text = ::quillory::text;

namespace {

struct SingleByteTable {
  std::array<char32_t, 128> to_unicode{};  // 0 for an unmapped byte
  std::vector<std::pair<char32_t, uint8_t>> from_unicode;  // sorted by code point
};

// The standard's tables give a few bytes that ICU's leave out or map elsewhere.
void apply_whatwg_fixups(EncodingId id, SingleByteTable& t) {
  auto set = [&t](uint8_t byte, char32_t cp) { t.to_unicode[byte - 0x80] = cp; };
  switch (id) {
    case EncodingId::kKoi8U:
      set(0xAE, 0x045E);
      set(0xBE, 0x040E);
      break;
    case EncodingId::kWindows1255:
      set(0xCA, 0x05BA);
      break;
    default:
      break;
  }
}

const SingleByteTable& single_byte_table(EncodingId id, const char* icu_name) {
  static std::array<std::once_flag, kEncodingIdCount> once;
  static std::array<SingleByteTable, kEncodingIdCount> tables;
  size_t i = static_cast<size_t>(id);
  std::call_once(once[i], [id, i, icu_name] {
    SingleByteTable& t = tables[i];
    if (ConverterPtr cnv = open_strict_converter(icu_name)) {
      for (int b = 0x80; b < 0x100; ++b) {
        char byte = static_cast<char>(b);
        int32_t cp = strict_decode_one(cnv.get(), &byte, 1);
        // ICU fills some holes with private-use characters; the standard leaves them unmapped
        // (except macintosh's U+F8FF).
        if (cp < 0 || (cp >= 0xE000 && cp <= 0xF8FE)) cp = 0;
        t.to_unicode[b - 0x80] = static_cast<char32_t>(cp);
      }
    }
    apply_whatwg_fixups(id, t);
    for (int b = 0x80; b < 0x100; ++b)
      if (char32_t cp = t.to_unicode[b - 0x80]) t.from_unicode.emplace_back(cp, static_cast<uint8_t>(b));
    std::stable_sort(t.from_unicode.begin(), t.from_unicode.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  });
  return tables[i];
}

}  // namespace

bool decode_single_byte(std::string_view bytes, EncodingId id, const char* icu_name,
                        std::string& out) {
  const SingleByteTable& t = single_byte_table(id, icu_name);
  bool clean = true;
  out.reserve(out.size() + bytes.size() * 2);
  for (char ch : bytes) {
    auto b = static_cast<uint8_t>(ch);
    if (b < 0x80) {
      out.push_back(ch);
    } else if (char32_t cp = t.to_unicode[b - 0x80]) {
      text::append_utf8(out, cp);
    } else {
      out += text::kReplacementUtf8;
      clean = false;
    }
  }
  return clean;
}

bool encode_single_byte(std::string_view text, EncodingId id, const char* icu_name,
                        std::string& out) {
  const SingleByteTable& t = single_byte_table(id, icu_name);
  bool clean = true;
  text::for_each_code_point(text, [&](char32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
      return;
    }
    auto it = std::lower_bound(t.from_unicode.begin(), t.from_unicode.end(), cp,
                               [](const auto& e, char32_t v) { return e.first < v; });
    if (it != t.from_unicode.end() && it->first == cp) {
      out.push_back(static_cast<char>(it->second));
    } else {
      append_character_reference(out, cp);
      clean = false;
    }
  });
  return clean;
}

}  // namespace mdx

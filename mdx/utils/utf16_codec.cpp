#include "mdx/utils/utf16_codec.h"

#include <unicode/utf16.h>

#include <bit>
#include <cstdint>
#include <cstring>

#include "mdx/utils/utils.h"
#include "platform/text/utf8.h"

namespace mdx {

namespace text = ::quillory::text;

bool decode_utf16(std::string_view bytes, bool little_endian, std::string& out) {
  auto p = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  // Written through a pointer into room for the worst case: 3 bytes per unit (a surrogate pair
  // takes 4 for two units), and 3 for a trailing odd byte; cut to size at the end.
  const size_t start = out.size();
  out.resize(start + n / 2 * 3 + 3);
  char* w = out.data() + start;
  auto put_replacement = [&] { w = text::write_utf8(w, text::kReplacementCharacter); };
  auto put = [&](char32_t cp) { w = text::write_utf8(w, cp); };
  // Four ASCII units at once: each has a zero high byte and a low byte below 0x80.
  const bool words = std::endian::native == std::endian::little;
  const uint64_t not_ascii = little_endian ? 0xFF80FF80FF80FF80ull : 0x80FF80FF80FF80FFull;
  const size_t low = little_endian ? 0 : 1;
  bool clean = true;
  size_t i = 0;
  auto unit_at = [&](size_t k) -> uint16_t {
    return little_endian ? static_cast<uint16_t>(p[k] | (p[k + 1] << 8))
                         : static_cast<uint16_t>((p[k] << 8) | p[k + 1]);
  };
  while (i + 1 < n) {
    if (words) {
      while (i + 8 <= n) {
        uint64_t v;
        std::memcpy(&v, p + i, 8);
        if (v & not_ascii) break;
        w[0] = static_cast<char>(p[i + low]);
        w[1] = static_cast<char>(p[i + 2 + low]);
        w[2] = static_cast<char>(p[i + 4 + low]);
        w[3] = static_cast<char>(p[i + 6 + low]);
        w += 4;
        i += 8;
      }
      if (i + 1 >= n) break;
    }
    uint16_t u = unit_at(i);
    i += 2;
    if (u < 0xD800 || u > 0xDFFF) {
      put(u);
    } else if (u <= 0xDBFF && i + 1 < n) {
      uint16_t t = unit_at(i);
      if (t >= 0xDC00 && t <= 0xDFFF) {
        i += 2;
        put(0x10000 + ((char32_t{u} - 0xD800) << 10) + (t - 0xDC00));
      } else {
        put_replacement();  // the unit after a lone lead surrogate is read again
        clean = false;
      }
    } else if (u <= 0xDBFF) {
      // A lead surrogate at the end, and an odd byte after it, make one error together.
      put_replacement();
      clean = false;
      i = n;
    } else {
      put_replacement();
      clean = false;
    }
  }
  if (i < n) {  // a trailing odd byte
    put_replacement();
    clean = false;
  }
  out.resize(static_cast<size_t>(w - out.data()));
  return clean;
}

void encode_utf16le(std::string_view text, std::string& out) {
  out.reserve(text.size() * 2);
  auto p = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      out.push_back(static_cast<char>(p[i++]));
      out.push_back('\0');
      continue;
    }
    const char32_t cp = text::next_code_point(text, i);
    if (cp <= 0xFFFF) {
      append_le16(out, static_cast<uint16_t>(cp));
    } else {
      append_le16(out, static_cast<uint16_t>(U16_LEAD(cp)));
      append_le16(out, static_cast<uint16_t>(U16_TRAIL(cp)));
    }
  }
}

}  // namespace mdx

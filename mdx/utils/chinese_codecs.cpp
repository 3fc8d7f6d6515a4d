#include "mdx/utils/chinese_codecs.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "mdx/utils/encoding.h"
#include "mdx/utils/icu_converter.h"
#include "platform/text/utf8.h"

namespace mdx {

namespace text = ::quillory::text;

namespace {

constexpr size_t kGbTwoBytePointers = 126 * 190;
constexpr uint32_t kGbFourByteBmpPointers = 39420;  // pointers 0..39419 cover the BMP

struct GbTwoByteTable {
  std::vector<uint16_t> code_point;                  // pointer -> code point, 0 when unmapped
  std::unordered_map<char32_t, uint16_t> pointer;    // the first pointer of a code point
};
struct GbFourByteTable {
  std::vector<uint16_t> code_point;                  // pointer -> BMP code point, 0 when unmapped
  std::unordered_map<char32_t, uint16_t> pointer;
};

// Built from ICU on first use and kept for the life of the process.
const GbTwoByteTable& gb_two_byte_table() {
  static const GbTwoByteTable* table = [] {
    auto* t = new GbTwoByteTable;
    t->code_point.assign(kGbTwoBytePointers, 0);
    ConverterPtr cnv = open_strict_converter("gb18030");
    if (!cnv) return t;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
      for (int trail = 0x40; trail <= 0xFE; ++trail) {
        if (trail == 0x7F) continue;
        char seq[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        int32_t cp = strict_decode_one(cnv.get(), seq, 2);
        if (cp <= 0 || cp > 0xFFFF) continue;
        size_t pointer = static_cast<size_t>((lead - 0x81) * 190 + (trail - (trail < 0x7F ? 0x40 : 0x41)));
        t->code_point[pointer] = static_cast<uint16_t>(cp);
        t->pointer.emplace(static_cast<char32_t>(cp), static_cast<uint16_t>(pointer));
      }
    }
    return t;
  }();
  return *table;
}

const GbFourByteTable& gb_four_byte_table() {
  static const GbFourByteTable* table = [] {
    auto* t = new GbFourByteTable;
    t->code_point.assign(kGbFourByteBmpPointers, 0);
    ConverterPtr cnv = open_strict_converter("gb18030");
    if (!cnv) return t;
    for (uint32_t pointer = 0; pointer < kGbFourByteBmpPointers; ++pointer) {
      uint32_t p = pointer;
      char seq[4];
      seq[0] = static_cast<char>(0x81 + p / 12600);
      p %= 12600;
      seq[1] = static_cast<char>(0x30 + p / 1260);
      p %= 1260;
      seq[2] = static_cast<char>(0x81 + p / 10);
      seq[3] = static_cast<char>(0x30 + p % 10);
      int32_t cp = strict_decode_one(cnv.get(), seq, 4);
      if (cp <= 0 || cp > 0xFFFF) continue;
      t->code_point[pointer] = static_cast<uint16_t>(cp);
      t->pointer.emplace(static_cast<char32_t>(cp), static_cast<uint16_t>(pointer));
    }
    return t;
  }();
  return *table;
}

constexpr size_t kBig5Pointers = 126 * 157;
constexpr uint32_t kBig5FirstPointer = 942;  // the standard's index starts at lead 0x87
constexpr uint32_t kBig5FirstEncodedPointer = (0xA1 - 0x81) * 157;

struct Big5Tables {
  std::vector<char32_t> code_point;                  // pointer -> code point, 0 when unmapped
  std::unordered_map<char32_t, uint16_t> pointer;    // the encoder's pointer of a code point
};

const Big5Tables& big5_tables() {
  static const Big5Tables* tables = [] {
    auto* t = new Big5Tables;
    t->code_point.assign(kBig5Pointers, 0);
    ConverterPtr cnv = open_strict_converter("ibm-1375_P100-2008");
    if (!cnv) return t;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
      for (int trail = 0x40; trail <= 0xFE; ++trail) {
        if (trail > 0x7E && trail < 0xA1) continue;
        uint32_t pointer = static_cast<uint32_t>((lead - 0x81) * 157 + (trail - (trail < 0x7F ? 0x40 : 0x62)));
        if (pointer < kBig5FirstPointer) continue;
        char seq[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        int32_t cp = strict_decode_one(cnv.get(), seq, 2);
        // The standard's index holds no private-use characters.
        if (cp <= 0 || (cp >= 0xE000 && cp <= 0xF8FF) || (cp >= 0xF0000)) continue;
        t->code_point[pointer] = static_cast<char32_t>(cp);
      }
    }
    for (uint32_t pointer = kBig5FirstEncodedPointer; pointer < kBig5Pointers; ++pointer) {
      char32_t cp = t->code_point[pointer];
      if (!cp) continue;
      // These six take their last pointer, every other code point its first.
      bool last = cp == 0x2550 || cp == 0x255E || cp == 0x2561 || cp == 0x256A || cp == 0x5341 ||
                  cp == 0x5345;
      if (last)
        t->pointer[cp] = static_cast<uint16_t>(pointer);
      else
        t->pointer.emplace(cp, static_cast<uint16_t>(pointer));
    }
    return t;
  }();
  return *tables;
}

}  // namespace

// The standard's gb18030 decoder, which is also its GBK decoder.
bool decode_gb18030(std::string_view bytes, std::string& out) {
  const GbTwoByteTable& two = gb_two_byte_table();
  out.reserve(out.size() + bytes.size() + bytes.size() / 2);
  auto p = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t n = bytes.size();
  bool clean = true;
  auto error = [&] {
    out += text::kReplacementUtf8;
    clean = false;
  };
  size_t i = 0;
  while (i < n) {
    uint8_t b = p[i];
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    if (b == 0x80) {
      text::append_utf8(out, 0x20AC);
      ++i;
      continue;
    }
    if (b == 0xFF) {
      error();
      ++i;
      continue;
    }
    // b is a lead byte 0x81..0xFE.
    if (i + 1 >= n) {
      error();
      break;
    }
    uint8_t c = p[i + 1];
    if (c >= 0x30 && c <= 0x39) {
      // Four-byte sequence: lead, digit, 0x81..0xFE, digit.
      if (i + 2 >= n) {
        error();
        break;
      }
      uint8_t d = p[i + 2];
      if (d < 0x81 || d > 0xFE) {
        error();  // the digit and d are read again
        i += 1;
        continue;
      }
      if (i + 3 >= n) {
        error();
        break;
      }
      uint8_t e = p[i + 3];
      if (e < 0x30 || e > 0x39) {
        error();  // the digit, d and e are read again
        i += 1;
        continue;
      }
      uint32_t pointer = (((b - 0x81u) * 10 + (c - 0x30u)) * 126 + (d - 0x81u)) * 10 + (e - 0x30u);
      i += 4;
      if (pointer < kGbFourByteBmpPointers) {
        if (uint16_t cp = gb_four_byte_table().code_point[pointer]) {
          text::append_utf8(out, cp);
          continue;
        }
      } else if (pointer >= 189000 && pointer <= 1237575) {
        text::append_utf8(out, 0x10000 + (pointer - 189000));
        continue;
      }
      error();
      continue;
    }
    if ((c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFE)) {
      size_t pointer = static_cast<size_t>((b - 0x81) * 190 + (c - (c < 0x7F ? 0x40 : 0x41)));
      if (uint16_t cp = two.code_point[pointer]) {
        text::append_utf8(out, cp);
        i += 2;
        continue;
      }
    }
    error();
    // An ASCII second byte is read again; any other is consumed with the lead.
    i += (c < 0x80) ? 1 : 2;
  }
  return clean;
}

bool encode_gb18030(std::string_view text, bool gbk, std::string& out) {
  const GbTwoByteTable& t = gb_two_byte_table();
  bool clean = true;
  text::for_each_code_point(text, [&](char32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
      return;
    }
    if (cp == 0xE5E5) {
      append_character_reference(out, cp);
      clean = false;
      return;
    }
    if (gbk && cp == 0x20AC) {
      out.push_back('\x80');
      return;
    }
    auto two = t.pointer.find(cp);
    if (two != t.pointer.end()) {
      uint32_t pointer = two->second;
      uint32_t trail = pointer % 190;
      out.push_back(static_cast<char>(pointer / 190 + 0x81));
      out.push_back(static_cast<char>(trail + (trail < 0x3F ? 0x40 : 0x41)));
      return;
    }
    uint32_t pointer = 0;
    bool found = false;
    if (!gbk) {
      if (cp >= 0x10000) {
        pointer = 189000 + (cp - 0x10000);
        found = true;
      } else {
        const GbFourByteTable& f = gb_four_byte_table();
        auto four = f.pointer.find(cp);
        if (four != f.pointer.end()) {
          pointer = four->second;
          found = true;
        }
      }
    }
    if (!found) {
      append_character_reference(out, cp);
      clean = false;
      return;
    }
    out.push_back(static_cast<char>(0x81 + pointer / 12600));
    pointer %= 12600;
    out.push_back(static_cast<char>(0x30 + pointer / 1260));
    pointer %= 1260;
    out.push_back(static_cast<char>(0x81 + pointer / 10));
    out.push_back(static_cast<char>(0x30 + pointer % 10));
  });
  return clean;
}

bool decode_big5(std::string_view bytes, std::string& out) {
  const Big5Tables& t = big5_tables();
  out.reserve(out.size() + bytes.size() + bytes.size() / 2);
  auto p = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t n = bytes.size();
  bool clean = true;
  size_t i = 0;
  while (i < n) {
    uint8_t b = p[i];
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    if (b == 0x80 || b == 0xFF) {
      out += text::kReplacementUtf8;
      clean = false;
      ++i;
      continue;
    }
    if (i + 1 >= n) {
      out += text::kReplacementUtf8;
      clean = false;
      break;
    }
    uint8_t c = p[i + 1];
    if ((c >= 0x40 && c <= 0x7E) || (c >= 0xA1 && c <= 0xFE)) {
      uint32_t pointer = static_cast<uint32_t>((b - 0x81) * 157 + (c - (c < 0x7F ? 0x40 : 0x62)));
      // Four pointers decode to a letter and a combining mark.
      switch (pointer) {
        case 1133: out += "\xC3\x8A\xCC\x84"; i += 2; continue;  // U+00CA U+0304
        case 1135: out += "\xC3\x8A\xCC\x8C"; i += 2; continue;  // U+00CA U+030C
        case 1164: out += "\xC3\xAA\xCC\x84"; i += 2; continue;  // U+00EA U+0304
        case 1166: out += "\xC3\xAA\xCC\x8C"; i += 2; continue;  // U+00EA U+030C
        default: break;
      }
      if (char32_t cp = t.code_point[pointer]) {
        text::append_utf8(out, cp);
        i += 2;
        continue;
      }
    }
    out += text::kReplacementUtf8;
    clean = false;
    i += (c < 0x80) ? 1 : 2;  // an ASCII second byte is read again
  }
  return clean;
}

bool encode_big5(std::string_view text, std::string& out) {
  const Big5Tables& t = big5_tables();
  bool clean = true;
  text::for_each_code_point(text, [&](char32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
      return;
    }
    auto it = t.pointer.find(cp);
    if (it == t.pointer.end()) {
      append_character_reference(out, cp);
      clean = false;
      return;
    }
    uint32_t pointer = it->second;
    uint32_t trail = pointer % 157;
    out.push_back(static_cast<char>(pointer / 157 + 0x81));
    out.push_back(static_cast<char>(trail + (trail < 0x3F ? 0x40 : 0x62)));
  });
  return clean;
}

}  // namespace mdx

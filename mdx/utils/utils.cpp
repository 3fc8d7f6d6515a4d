#include "mdx/utils/utils.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <atomic>
#include <cstring>

namespace mdx {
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

}  // namespace

void append_be16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}
void append_be32(std::string& out, uint32_t v) {
  append_be16(out, static_cast<uint16_t>(v >> 16));
  append_be16(out, static_cast<uint16_t>(v));
}
void append_be64(std::string& out, uint64_t v) {
  append_be32(out, static_cast<uint32_t>(v >> 32));
  append_be32(out, static_cast<uint32_t>(v));
}
void append_le16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v));
  out.push_back(static_cast<char>(v >> 8));
}
void append_le32(std::string& out, uint32_t v) {
  append_le16(out, static_cast<uint16_t>(v));
  append_le16(out, static_cast<uint16_t>(v >> 16));
}
void append_le64(std::string& out, uint64_t v) {
  append_le32(out, static_cast<uint32_t>(v));
  append_le32(out, static_cast<uint32_t>(v >> 32));
}

namespace {
template <size_t W>
bool fits(std::string_view bytes, size_t offset) {
  return offset <= bytes.size() && bytes.size() - offset >= W;
}
}  // namespace

std::optional<uint16_t> read_be16(std::string_view b, size_t off) {
  if (!fits<2>(b, off)) return std::nullopt;
  return load_be16(b.data() + off);
}
std::optional<uint32_t> read_be32(std::string_view b, size_t off) {
  if (!fits<4>(b, off)) return std::nullopt;
  return load_be32(b.data() + off);
}
std::optional<uint64_t> read_be64(std::string_view b, size_t off) {
  if (!fits<8>(b, off)) return std::nullopt;
  return load_be64(b.data() + off);
}
std::optional<uint16_t> read_le16(std::string_view b, size_t off) {
  if (!fits<2>(b, off)) return std::nullopt;
  return load_le16(b.data() + off);
}
std::optional<uint32_t> read_le32(std::string_view b, size_t off) {
  if (!fits<4>(b, off)) return std::nullopt;
  return load_le32(b.data() + off);
}
std::optional<uint64_t> read_le64(std::string_view b, size_t off) {
  if (!fits<8>(b, off)) return std::nullopt;
  return load_le64(b.data() + off);
}

Result<uint8_t> ByteCursor::u8() {
  if (remaining() < 1) return Err(MdxError::unexpected_eof());
  return static_cast<uint8_t>(bytes_[pos_++]);
}
Result<uint16_t> ByteCursor::be16() {
  if (remaining() < 2) return Err(MdxError::unexpected_eof());
  uint16_t v = load_be16(bytes_.data() + pos_);
  pos_ += 2;
  return v;
}
Result<uint32_t> ByteCursor::be32() {
  if (remaining() < 4) return Err(MdxError::unexpected_eof());
  uint32_t v = load_be32(bytes_.data() + pos_);
  pos_ += 4;
  return v;
}
Result<uint64_t> ByteCursor::be64() {
  if (remaining() < 8) return Err(MdxError::unexpected_eof());
  uint64_t v = load_be64(bytes_.data() + pos_);
  pos_ += 8;
  return v;
}
Result<uint16_t> ByteCursor::le16() {
  if (remaining() < 2) return Err(MdxError::unexpected_eof());
  uint16_t v = load_le16(bytes_.data() + pos_);
  pos_ += 2;
  return v;
}
Result<uint32_t> ByteCursor::le32() {
  if (remaining() < 4) return Err(MdxError::unexpected_eof());
  uint32_t v = load_le32(bytes_.data() + pos_);
  pos_ += 4;
  return v;
}
Result<uint64_t> ByteCursor::be_uint(int width) {
  if (width == 4) {
    MDX_ASSIGN_OR_RETURN(uint32_t v, be32());
    return uint64_t{v};
  }
  if (width == 8) return be64();
  return Err(MdxError::invalid_parameter("number width must be 4 or 8"));
}
Result<std::string_view> ByteCursor::bytes(size_t n) {
  if (remaining() < n) return Err(MdxError::unexpected_eof());
  std::string_view v = bytes_.substr(pos_, n);
  pos_ += n;
  return v;
}
Result<void> ByteCursor::skip(size_t n) {
  if (remaining() < n) return Err(MdxError::unexpected_eof());
  pos_ += n;
  return {};
}

std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::string_view trim_ascii_whitespace(std::string_view s) {
  auto ws = [](char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

std::string unicode_lowercase(std::string_view text) {
  bool ascii = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return ascii_lowercase(text);
  std::string repaired;
  append_utf8_repaired(text, repaired);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(repaired);
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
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
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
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

namespace {
std::atomic<DiagnosticSink> g_diagnostic_sink{nullptr};
}  // namespace

void set_diagnostic_sink(DiagnosticSink sink) { g_diagnostic_sink.store(sink); }
bool diagnostics_enabled() { return g_diagnostic_sink.load(std::memory_order_relaxed) != nullptr; }
void emit_debug_diagnostic(std::string_view target, std::string_view message) {
  if (DiagnosticSink sink = g_diagnostic_sink.load(std::memory_order_acquire)) sink(target, message);
}

}  // namespace mdx

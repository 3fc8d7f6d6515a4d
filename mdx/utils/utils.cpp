#include "mdx/utils/utils.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "platform/text/utf8.h"

namespace mdx {

namespace text = ::quillory::text;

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
  text::append_utf8_repaired(text, repaired);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(repaired);
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace mdx

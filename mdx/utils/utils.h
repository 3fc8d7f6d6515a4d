// Byte-order loads, a bounds-checked cursor over byte strings, and ASCII and Unicode case
// helpers. (UTF-8 itself is in platform/text/utf8.h.)
//
// All numbers of the dictionary formats are big-endian (the header's Adler-32 is the one
// little-endian exception). The unchecked loads read from a pointer the caller has already
// checked; ByteCursor checks every read against what remains and fails with
// MdxError::unexpected_eof() (Io "failed to fill whole buffer") when a read would run past the end.
//
// Thread safety: free functions are pure; a ByteCursor is a plain value over borrowed bytes and
// belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mdx/utils/error.h"
#include "mdx/utils/result.h"

namespace mdx {

// Unchecked loads: p must point at least at the width of the integer.
inline uint16_t load_be16(const char* p) {
  auto u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>((u[0] << 8) | u[1]);
}
inline uint32_t load_be32(const char* p) {
  auto u = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | uint32_t{u[3]};
}
inline uint64_t load_be64(const char* p) {
  return (uint64_t{load_be32(p)} << 32) | load_be32(p + 4);
}
inline uint16_t load_le16(const char* p) {
  auto u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(u[0] | (u[1] << 8));
}
inline uint32_t load_le32(const char* p) {
  auto u = reinterpret_cast<const unsigned char*>(p);
  return uint32_t{u[0]} | (uint32_t{u[1]} << 8) | (uint32_t{u[2]} << 16) | (uint32_t{u[3]} << 24);
}
inline uint64_t load_le64(const char* p) {
  return uint64_t{load_le32(p)} | (uint64_t{load_le32(p + 4)} << 32);
}

// Appends the integer in the given byte order.
void append_be16(std::string& out, uint16_t v);
void append_be32(std::string& out, uint32_t v);
void append_be64(std::string& out, uint64_t v);
void append_le16(std::string& out, uint16_t v);
void append_le32(std::string& out, uint32_t v);
void append_le64(std::string& out, uint64_t v);

// Checked loads at an offset: nullopt when the integer does not lie wholly inside bytes.
std::optional<uint16_t> read_be16(std::string_view bytes, size_t offset);
std::optional<uint32_t> read_be32(std::string_view bytes, size_t offset);
std::optional<uint64_t> read_be64(std::string_view bytes, size_t offset);
std::optional<uint16_t> read_le16(std::string_view bytes, size_t offset);
std::optional<uint32_t> read_le32(std::string_view bytes, size_t offset);
std::optional<uint64_t> read_le64(std::string_view bytes, size_t offset);

// A read position over borrowed bytes. Every read checks the remaining length first; a failed
// read leaves the position unchanged.
class ByteCursor {
 public:
  ByteCursor() = default;
  explicit ByteCursor(std::string_view bytes) : bytes_(bytes) {}

  size_t position() const { return pos_; }
  size_t size() const { return bytes_.size(); }
  size_t remaining() const { return bytes_.size() - pos_; }
  bool at_end() const { return pos_ == bytes_.size(); }
  // The bytes not yet read.
  std::string_view rest() const { return bytes_.substr(pos_); }

  Result<uint8_t> u8();
  Result<uint16_t> be16();
  Result<uint32_t> be32();
  Result<uint64_t> be64();
  Result<uint16_t> le16();
  Result<uint32_t> le32();
  // An unsigned big-endian number of `width` bytes: 4 or 8 (the formats' two number widths).
  Result<uint64_t> be_uint(int width);
  // The next n bytes, borrowed from the underlying string.
  Result<std::string_view> bytes(size_t n);
  Result<void> skip(size_t n);

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

// ASCII-only case helpers (locale-independent).
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
std::string ascii_lowercase(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);
// Strips leading and trailing ASCII white space (TAB, LF, FF, CR, SPACE).
std::string_view trim_ascii_whitespace(std::string_view s);

// Unicode lower-casing of a UTF-8 text (full case mapping, root locale). Malformed input
// bytes become U+FFFD.
std::string unicode_lowercase(std::string_view text);

}  // namespace mdx

// Text encodings of dictionary files.
//
// Encodings are those of the WHATWG Encoding Standard, found by their labels. UTF-8 and UTF-16LE
// (the formats' usual encodings) are decoded and encoded by hand; the others go through ICU
// converters, cached per thread. GBK and gb18030 decode with ICU's gb18030 converter, Big5 with
// Big5-HKSCS; the GBK encoder is gb18030's without its four-byte sequences. This file holds the
// label table and picks the codec; the codecs are utf16_codec, single_byte_codec, chinese_codecs
// and icu_converter.
//
// Thread safety: Encoding is an immutable value usable from any thread; every function is safe
// to call concurrently (converters are per thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mdx/utils/error.h"
#include "mdx/utils/result.h"

namespace mdx {

// The encodings of the standard, in its order.
enum class EncodingId : uint8_t {
  kUtf8,
  kIbm866,
  kIso8859_2,
  kIso8859_3,
  kIso8859_4,
  kIso8859_5,
  kIso8859_6,
  kIso8859_7,
  kIso8859_8,
  kIso8859_8I,
  kIso8859_10,
  kIso8859_13,
  kIso8859_14,
  kIso8859_15,
  kIso8859_16,
  kKoi8R,
  kKoi8U,
  kMacintosh,
  kWindows874,
  kWindows1250,
  kWindows1251,
  kWindows1252,
  kWindows1253,
  kWindows1254,
  kWindows1255,
  kWindows1256,
  kWindows1257,
  kWindows1258,
  kXMacCyrillic,
  kGbk,
  kGb18030,
  kBig5,
  kEucJp,
  kIso2022Jp,
  kShiftJis,
  kEucKr,
  kReplacement,
  kUtf16Be,
  kUtf16Le,
  kXUserDefined,
};
// The number of encodings.
inline constexpr size_t kEncodingIdCount = static_cast<size_t>(EncodingId::kXUserDefined) + 1;

// A reference to one encoding; two references to the same encoding compare equal.
// Default-constructed it is UTF-8.
class Encoding {
 public:
  constexpr Encoding() = default;
  constexpr explicit Encoding(EncodingId id) : id_(id) {}

  static constexpr Encoding utf8() { return Encoding(EncodingId::kUtf8); }
  static constexpr Encoding utf16le() { return Encoding(EncodingId::kUtf16Le); }
  static constexpr Encoding utf16be() { return Encoding(EncodingId::kUtf16Be); }
  static constexpr Encoding gbk() { return Encoding(EncodingId::kGbk); }
  static constexpr Encoding big5() { return Encoding(EncodingId::kBig5); }

  constexpr EncodingId id() const { return id_; }
  // The standard's name: "UTF-8", "UTF-16LE", "GBK", "Big5", "Shift_JIS" ...
  std::string_view name() const;

  constexpr bool operator==(const Encoding&) const = default;

 private:
  EncodingId id_ = EncodingId::kUtf8;
};

// The encoding of a header label: Unicode lower-casing, "utf-16" read as "utf-16le", then the
// standard's label table (surrounding ASCII white space ignored). Fails with InvalidParameter
// "Invalid encoding: {}" carrying the lower-cased label.
Result<Encoding> lookup_encoding(std::string_view label);

// Decodes stored bytes. A byte-order mark (EF BB BF, FF FE, FE FF) overrides the given encoding;
// one trailing terminator of the encoding that decodes is dropped (two zero bytes for UTF-16 when
// at least 3 bytes, one zero byte otherwise when at least 2), so FF FE 61 00 is "a" whatever the
// given encoding; malformed sequences become U+FFFD and emit the diagnostic
// "Decoding error with: {name}". Never fails.
std::string decode_text(std::string_view bytes, Encoding encoding);
// The same, writing into out (replacing its contents) so scans can reuse one buffer.
void decode_text_into(std::string_view bytes, Encoding encoding, std::string& out);

// Encodes a UTF-8 text into the encoding's bytes; a character the encoding cannot represent is
// written as "&#<decimal>;". UTF-16BE (and the replacement encoding) yield UTF-8, as the
// standard's output encoding says. Never fails.
std::string encode_text(std::string_view text, Encoding encoding);

// Appends "&#<decimal>;", how the encoders write a character the encoding cannot represent.
void append_character_reference(std::string& out, char32_t cp);

}  // namespace mdx

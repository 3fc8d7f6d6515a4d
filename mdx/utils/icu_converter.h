// The ICU converters behind the text encodings (mdx/utils/encoding.h): strict converters, from
// which the other codecs build their tables, and the per-thread converters that decode and
// encode the Japanese and Korean encodings.
//
// Thread safety: every function may be called from any thread; each thread keeps converters of
// its own for decode_with_icu and encode_with_icu.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <unicode/ucnv.h>

#include "mdx/utils/encoding.h"

namespace mdx {

struct ConverterDeleter {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterDeleter>;

// A converter that stops at the first unmapped or malformed sequence; null when ICU has none of
// that name.
ConverterPtr open_strict_converter(const char* icu_name);

// The one code point that bytes decode to under a strict converter, or -1.
int32_t strict_decode_one(UConverter* cnv, const char* bytes, int32_t len);

// Decode (append to out) or encode with the calling thread's converter of the encoding: a
// malformed sequence becomes U+FFFD, an unencodable character its character reference. Returns
// false when anything was replaced. Without ICU data for the encoding, ASCII passes and the rest
// is replaced.
bool decode_with_icu(std::string_view bytes, EncodingId id, const char* icu_name, std::string& out);
bool encode_with_icu(std::string_view text, EncodingId id, const char* icu_name, std::string& out);

}  // namespace mdx

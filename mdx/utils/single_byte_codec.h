// The single-byte encodings of the text encodings (mdx/utils/encoding.h): a table of the 128
// upper bytes per encoding, built once from ICU's converter and corrected where the Encoding
// Standard's tables differ from ICU's.
//
// Thread safety: the functions may be called from any thread; each table is built once.
#pragma once

#include <string>
#include <string_view>

#include "mdx/utils/encoding.h"

namespace mdx {

// Appends the UTF-8 of the bytes to out; an unmapped byte becomes U+FFFD. Returns false when
// anything was replaced. icu_name names the converter the encoding's table is built from.
bool decode_single_byte(std::string_view bytes, EncodingId id, const char* icu_name,
                        std::string& out);

// Appends the bytes of a UTF-8 text to out; an unencodable character becomes its character
// reference. Returns false when anything was replaced.
bool encode_single_byte(std::string_view text, EncodingId id, const char* icu_name,
                        std::string& out);

}  // namespace mdx

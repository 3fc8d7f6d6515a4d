// The Chinese double-byte encodings of the text encodings (mdx/utils/encoding.h), as the
// Encoding Standard defines them: gb18030, whose decoder is also GBK's (the GBK encoder is
// gb18030's without four-byte sequences), and Big5 with the HKSCS extensions. Their index tables
// are built once from ICU's gb18030 and Big5-HKSCS converters.
//
// Thread safety: the functions may be called from any thread; each table is built once.
#pragma once

#include <string>
#include <string_view>

namespace mdx {

// Decoders append the UTF-8 of the bytes to out (a malformed sequence becomes U+FFFD); encoders
// append the bytes of a UTF-8 text (an unencodable character becomes its character reference).
// Each returns false when anything was replaced.
bool decode_gb18030(std::string_view bytes, std::string& out);
bool encode_gb18030(std::string_view text, bool gbk, std::string& out);
bool decode_big5(std::string_view bytes, std::string& out);
bool encode_big5(std::string_view text, std::string& out);

}  // namespace mdx

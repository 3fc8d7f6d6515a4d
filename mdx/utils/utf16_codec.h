// UTF-16 of the text encodings (mdx/utils/encoding.h): the decoder of either byte order, which
// copies runs of ASCII units four at a time, and the UTF-16LE encoder.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace mdx {

// Appends the UTF-8 of UTF-16 bytes to out. A lone surrogate and a trailing odd byte become
// U+FFFD; returns false when anything was replaced.
bool decode_utf16(std::string_view bytes, bool little_endian, std::string& out);

// Appends the UTF-16LE units of a UTF-8 text (malformed bytes as U+FFFD) to out.
void encode_utf16le(std::string_view text, std::string& out);

}  // namespace mdx

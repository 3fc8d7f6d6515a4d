// The percent-encoding of entry URLs: every byte except an ASCII letter or digit becomes '%'
// and two upper-case hexadecimal digits.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace quillory {

void append_percent_encoded(std::string& out, std::string_view text);
std::string percent_encode(std::string_view text);

}  // namespace quillory

// Unicode White_Space, and trimming it from the ends of a text: group names, search keywords
// and log lines are trimmed by the same rule, so the ideographic space U+3000 counts as well as
// blanks, tabs and line breaks.
//
// Thread safety: pure functions.
#pragma once

#include <string_view>

namespace quillory {

// Whether c has the Unicode White_Space property.
bool is_white_space(char32_t c);

// The text without its leading white space. Leading bytes that are not valid UTF-8 end the
// trimming.
std::string_view trim_leading_whitespace(std::string_view text);

// The text without its trailing white space. Trailing bytes that are not valid UTF-8 end the
// trimming.
std::string_view trim_trailing_whitespace(std::string_view text);

// The text without white space at either end.
std::string_view trim_whitespace(std::string_view text);

}  // namespace quillory

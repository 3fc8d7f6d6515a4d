// Bytes as text fit for one line: a log line, or a message that names a file. A file name on
// Linux is bytes; it need not be UTF-8 and may hold a line feed.
//
// Thread safety: pure function.
#pragma once

#include <string>
#include <string_view>

namespace quillory {

// Well-formed UTF-8 stays as it is, but for the control characters: a line feed, a carriage
// return and a tab become \n, \r and \t, the other C0 controls and DEL \xHH, the C1 controls
// \u0080 to \u009F. Each byte of a malformed sequence becomes \xHH, so the result is UTF-8 and
// names the bytes. A backslash stays as it is: the form is for reading, not for parsing back.
std::string printable_text(std::string_view bytes);

}  // namespace quillory

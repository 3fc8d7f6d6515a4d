// The attribute list of a dictionary's header text, as the information dialog shows it: every
// attribute of the first element, in header order, values with their character references
// decoded.
//
// This reading is lenient on purpose and differs from the library's header parser
// (mdx/readers/db_header.h), which must reject what it cannot read safely: it decodes
// references, keeps repeated names, skips what it cannot read instead of failing, and drops
// unquoted values.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillory {

struct HeaderAttribute {
  std::string name;   // as written
  std::string value;  // after decode_header_entities

  bool operator==(const HeaderAttribute&) const = default;
};

// The attributes of the first element of the header text. Leading U+FEFF and surrounding white
// space are ignored, and so are "<?...>" and "<!...>" before the element (each up to its first
// '>'). The tag runs to its first '>', quotes notwithstanding. A name is a run of ASCII letters,
// digits, '_', '.', ':' and '-'; its value must follow '=' in double or single quotes (an
// unclosed quote runs to the end of the tag). A name without a quoted value is dropped, and the
// bytes of an unquoted value are read as further names. Empty when the text holds no element or
// its tag has no '>'.
std::vector<HeaderAttribute> scan_header_attributes(std::string_view header_text);

// The text with its character references decoded once: &lt; &gt; &amp; &quot; &apos; (in
// small letters) and numeric ones (&#65; &#x41; &#X41;, an optional '+' before the digits) of a
// Unicode scalar value. A reference runs from '&' to the next ';'; anything else, a surrogate
// or a value past U+10FFFF included, is kept as written, and an '&' with no ';' after it too.
std::string decode_header_entities(std::string_view text);

}  // namespace quillory

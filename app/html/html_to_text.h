// The plain text of an entry's HTML, as the full-text search matches it: script and style
// elements become one space each, every other tag is removed, and a few character references
// are decoded. Nothing else changes: white space is kept as it stands, and other named or
// hexadecimal references stay.
//
// Thread safety: no state of its own. The expressions it shares are built once per process on
// first use (safe when that first use happens on several threads at once) and then matched
// concurrently; html_to_text may be called from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quillory {

// In order, each on the whole result of the one before:
//  1. every match of (?is)<script\b[^>]*>.*?</script>, then of (?is)<style\b[^>]*>.*?</style>,
//     becomes one space;
//  2. every match of <[^>]*> is removed;
//  3. &nbsp; &ensp; &emsp; become a space, &lt; &gt; &quot; &apos; &#39; &amp; their character
//     (case as written, so &amp;lt; gives the text &lt;);
//  4. when "&#" is left, every &#<decimal digits>; becomes its character when the digits are
//     ASCII and name a Unicode scalar value, and is removed otherwise (other Unicode digits, a
//     surrogate, a value above U+10FFFF or beyond 32 bits).
// A pass whose expression fails (a match limit on a hostile record) leaves its input as it was.
std::string html_to_text(std::string_view html);

}  // namespace quillory

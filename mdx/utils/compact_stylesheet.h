// Compact stylesheets: a dictionary's header may define, for style numbers 0-255, a prefix and a
// suffix text; record texts then mark styled runs with `N` (a number between grave accents).
// parse_compact_stylesheet reads the header's definition once per opened dictionary;
// apply_compact_stylesheet expands the markers of one record text.
//
// Thread safety: free functions over plain values; a parsed CompactStylesheet is immutable in use
// and may be shared by any number of threads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "mdx/utils/error.h"
#include "mdx/utils/result.h"

namespace mdx {

struct CompactStyle {
  std::string prefix;
  std::string suffix;

  bool operator==(const CompactStyle&) const = default;
};

// Either no slots at all (the dictionary has no stylesheet) or exactly kSlotCount slots, where a
// slot the stylesheet text does not define holds two empty texts.
struct CompactStylesheet {
  static constexpr size_t kSlotCount = 256;

  std::vector<CompactStyle> slots;

  bool empty() const { return slots.empty(); }
};

// Parses the raw value of the header's StyleSheet attribute: groups of three lines separated by
// line feeds (style number, prefix, suffix). Prefixes and suffixes are stored after
// unescape_html_basic. Fails with InvalidDataFormat on a malformed text.
Result<CompactStylesheet> parse_compact_stylesheet(std::string_view text);

// Decodes the HTML character references of `text` (the HTML 4.01 named entities, &apos;, decimal
// and hexadecimal numeric references). A text holding an '&' that does not begin a complete, known
// reference is rejected as a whole; it then gets only &lt; &gt; &quot; &amp; replaced, in that
// order, each over the result of the one before.
std::string unescape_html_basic(std::string_view text);

// Expands every marker `N` (ASCII digits of value 0-255, leading zeros allowed) of `text` into
// slot N's prefix, the text up to the next grave accent or the end, and slot N's suffix, in one
// pass. Malformed markers are copied unchanged. An empty stylesheet expands every slot to nothing.
std::string apply_compact_stylesheet(std::string_view text, const CompactStylesheet& sheet);

}  // namespace mdx

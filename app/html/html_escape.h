// Escaping of text for HTML element content and attribute values.
//
// Thread safety: html_escape keeps no state; call it from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quillory {

// Replaces & < > " ' by &amp; &lt; &gt; &quot; &#x27;; every other byte is kept.
std::string html_escape(std::string_view text);

}  // namespace quillory

// The entry page: one dictionary record rewritten so that its local resource references
// (pictures, sounds, style sheets, scripts in attributes, inline styles and style blocks)
// resolve under the dictionary's /mdd/ route, wrapped in the page that an entry iframe loads.
// External references (http:, data:, #..., //host/... and the like) are left alone.
//
// Thread safety: every function here keeps no state of its own. The three expressions shared
// by all pages are built once per process on first use (safe when that first use happens on
// several threads at once) and then matched concurrently; any function may be called from any
// thread.
#pragma once

#include <string>
#include <string_view>

namespace quillory {

// True when ref, its ASCII capitals taken as small letters, begins with one of "http:",
// "https:", "data:", "javascript:", "mailto:", "tel:", "mdd:", "mdx:", "#", "//". No trimming.
bool is_external_url(std::string_view ref);

// The reference to write back for ref: trimmed of Unicode white space; external references
// as they are; otherwise a leading file:// removed (and one '/' of a file://// form), every
// '\' turned into '/', and one leading '/' dropped unless the text begins with "//".
std::string normalize_resource_ref(std::string_view ref);

// The style sheet text with its local url(...) and @import references normalised.
std::string rewrite_css_urls(std::string_view css);

// The complete entry page for one record of dictionary dict_id, shown in the iframe ifid. The
// record is the page's content: it is rewritten, never escaped, and it ends the page, so that
// markup of its own that never closes cannot take in anything of the page. The head loads the
// style sheets, then the entry-page script and the selection script (/static/selection.js,
// which answers the main page's selection requests and reports a double Control press made
// inside the entry page), both deferred: they run once the whole record is parsed. The page
// files come from the protocol base; the base element points into the dictionary's resources
// under its own origin (app/core/mdx_origins.h), where the page itself is served.
std::string render_entry_page(std::string_view record_html, std::string_view dict_id,
                              std::string_view ifid);

}  // namespace quillory

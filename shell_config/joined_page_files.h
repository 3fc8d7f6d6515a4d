// The main page's joined files: app.js, the page's own scripts, and style.css, its sheets, each
// the files index.html loads joined in the order it loads them. The build makes them from
// index.html itself (join_page_files) into the page asset table, so that their order is always
// the page's; the mdx scheme's /static/ route serves them.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillory {

// The files a page loads, as its HTML names them, in document order. Markup inside comments
// loads nothing.
struct PageLoads {
  std::vector<std::string> scripts;  // the src of every script element that has a non-empty one
  std::vector<std::string> sheets;   // the href of every link element whose rel names "stylesheet"
};
PageLoads page_loads(std::string_view html);

// The main page's own scripts: every script it loads but the bridge (deskhost-bridge.js) and the
// selection script the bridge takes (selection.js), which are no part of the page's logic.
std::vector<std::string> own_scripts(const PageLoads& loads);

// The texts one after another; a text that does not end with a line break gets one, so that no
// line of one file runs into the next (a line comment would take in the next file's first line).
std::string join_texts(const std::vector<std::string>& texts);

}  // namespace quillory

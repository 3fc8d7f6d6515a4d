#include "app/html/html_escape.h"

namespace quillory {

std::string html_escape(std::string_view text) {
  // One pass gives the same text as replacing the five characters one after another with the
  // ampersand first: none of the replacements holds a character that a later one replaces.
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#x27;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace quillory

#include "app/html/html_to_text.h"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "app/base/regex.h"
#include "app/html/replace_pass.h"
#include "platform/text/utf8.h"

namespace quillory {
namespace {

// Function-local statics: built once, on first use, also when that is on several threads.
const Regex* script_block_regex() {
  static const RegexResult<Regex> re = Regex::compile(R"((?is)<script\b[^>]*>.*?</script>)");
  return shared_regex(re);
}

const Regex* style_block_regex() {
  static const RegexResult<Regex> re = Regex::compile(R"((?is)<style\b[^>]*>.*?</style>)");
  return shared_regex(re);
}

const Regex* tag_regex() {
  static const RegexResult<Regex> re = Regex::compile("<[^>]*>");
  return shared_regex(re);
}

// \d is Unicode-aware, so the digits of any script reach the replacement, which keeps only
// ASCII ones.
const Regex* numeric_reference_regex() {
  static const RegexResult<Regex> re = Regex::compile(R"(&#(\d+);)");
  return shared_regex(re);
}

bool is_ascii_letter_of(char c, char lower) { return c == lower || c == lower - 'a' + 'A'; }

struct PossibleElements {
  bool script = false;
  bool style = false;
};

// Where no "<sc" (for script) or "<st" (for style), either case, begins, that element's
// expression cannot match. Caseless matching is Unicode-aware, so a non-ASCII character may
// stand for a letter and counts as a possible start. Replacing an element by a space joins no
// new start, so what this finds for a text holds for the text without its scripts as well.
PossibleElements possible_elements(std::string_view text) {
  PossibleElements found;
  for (size_t at = text.find('<'); at != std::string_view::npos && !(found.script && found.style);
       at = text.find('<', at + 1)) {
    if (at + 1 >= text.size()) break;
    const char c1 = text[at + 1];
    if (static_cast<unsigned char>(c1) >= 0x80) return {true, true};
    if (!is_ascii_letter_of(c1, 's') || at + 2 >= text.size()) continue;
    const char c2 = text[at + 2];
    const bool wide = static_cast<unsigned char>(c2) >= 0x80;
    found.script = found.script || wide || is_ascii_letter_of(c2, 'c');
    found.style = found.style || wide || is_ascii_letter_of(c2, 't');
  }
  return found;
}

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Every match of the tag expression removed. A tag runs from a '<' to the first '>' after it,
// which is plain to see while the text between is ASCII. Otherwise the expression decides: a
// malformed UTF-8 sequence matches none of its characters, so a '<' before one starts no tag,
// while a later '<' before the same '>' may.
std::string strip_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  size_t pos = 0;
  for (;;) {
    const size_t open = text.find('<', pos);
    if (open == std::string_view::npos) break;
    const size_t close = text.find('>', open + 1);
    if (close == std::string_view::npos) break;  // no later '<' has a '>' either
    size_t start = open;
    size_t end = close + 1;
    if (!is_ascii(text.substr(open + 1, close - open - 1))) {
      const Regex* re = tag_regex();
      RegexResult<std::optional<RegexMatch>> found =
          re != nullptr ? re->find(text, open) : RegexResult<std::optional<RegexMatch>>(std::nullopt);
      if (!found.has_value() || !*found) break;
      start = (*found)->start();
      end = (*found)->end();
    }
    out.append(text, copied, start - copied);
    copied = end;
    pos = end;
  }
  out.append(text, copied, std::string_view::npos);
  return out;
}

struct Reference {
  std::string_view text;
  char replacement;
};

// The references replaced, each of them everywhere in turn in this order. No replacement makes
// a new reference (none writes an '&' but the last) and no two can overlap (each holds one '&',
// at its start), so one pass from left to right gives the same text.
constexpr std::array<Reference, 9> kReferences = {{
    {"&nbsp;", ' '},
    {"&ensp;", ' '},
    {"&emsp;", ' '},
    {"&lt;", '<'},
    {"&gt;", '>'},
    {"&quot;", '"'},
    {"&apos;", '\''},
    {"&#39;", '\''},
    {"&amp;", '&'},
}};

std::string decode_references(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (size_t at = text.find('&'); at != std::string::npos; at = text.find('&', at + 1)) {
    const std::string_view rest = std::string_view(text).substr(at);
    for (const Reference& ref : kReferences) {
      if (!rest.starts_with(ref.text)) continue;
      out.append(text, copied, at - copied);
      out += ref.replacement;
      copied = at + ref.text.size();
      at = copied - 1;
      break;
    }
  }
  out.append(text, copied, std::string::npos);
  return out;
}

// The character of a decimal reference's digits, or nothing.
void append_numeric_reference(std::string_view digits, std::string& out) {
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return;  // a digit of another script
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > UINT32_MAX) return;
  }
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return;
  text::append_utf8(out, static_cast<char32_t>(value));
}

}  // namespace

std::string html_to_text(std::string_view html) {
  auto space = [](const RegexMatch&, std::string& out) { out += ' '; };
  // Most records hold neither element: their expressions run only where one may begin.
  const PossibleElements possible = possible_elements(html);
  std::string without_scripts, without_styles;
  std::string_view text = html;
  if (possible.script) text = without_scripts = replace_pass(script_block_regex(), text, space);
  if (possible.style) text = without_styles = replace_pass(style_block_regex(), text, space);
  std::string out = strip_tags(text);
  if (out.find('&') == std::string::npos) return out;
  out = decode_references(out);
  if (out.find("&#") != std::string::npos) {
    out = replace_pass(numeric_reference_regex(), out, [](const RegexMatch& m, std::string& o) {
      append_numeric_reference(m[1], o);
    });
  }
  return out;
}

}  // namespace quillory

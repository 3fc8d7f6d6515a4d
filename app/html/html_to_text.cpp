#include "app/html/html_to_text.h"

#include <array>
#include <cstdint>
#include <utility>

#include "app/utils/regex.h"
#include "mdx/utils/utf8.h"

namespace quillory {
namespace {

const Regex* shared(const RegexResult<Regex>& compiled) {
  return compiled.has_value() ? &compiled.value() : nullptr;
}

// Function-local statics: built once, on first use, also when that is on several threads.
const Regex* script_block_regex() {
  static const RegexResult<Regex> re = Regex::compile(R"((?is)<script\b[^>]*>.*?</script>)");
  return shared(re);
}

const Regex* style_block_regex() {
  static const RegexResult<Regex> re = Regex::compile(R"((?is)<style\b[^>]*>.*?</style>)");
  return shared(re);
}

const Regex* tag_regex() {
  static const RegexResult<Regex> re = Regex::compile("<[^>]*>");
  return shared(re);
}

// \d is Unicode-aware, so the digits of any script reach the replacement, which keeps only
// ASCII ones.
const Regex* numeric_reference_regex() {
  static const RegexResult<Regex> re = Regex::compile(R"(&#(\d+);)");
  return shared(re);
}

// One replace-all pass; a failing expression leaves the text as it was.
template <typename Fn>
std::string replace_pass(const Regex* re, std::string text, Fn&& fn) {
  if (re == nullptr) return text;
  RegexResult<std::string> out = re->replace_all_with(text, std::forward<Fn>(fn));
  if (!out.has_value()) return text;
  return std::move(out).value();
}

struct Reference {
  std::string_view text;
  char replacement;
};

// In the order they are replaced.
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

std::string replace_all(std::string text, std::string_view from, char to) {
  size_t at = text.find(from);
  if (at == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  while (at != std::string::npos) {
    out.append(text, copied, at - copied);
    out += to;
    copied = at + from.size();
    at = text.find(from, copied);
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
  mdx::append_utf8(out, static_cast<char32_t>(value));
}

}  // namespace

std::string html_to_text(std::string_view html) {
  auto space = [](const RegexMatch&, std::string& out) { out += ' '; };
  auto nothing = [](const RegexMatch&, std::string&) {};
  std::string text = replace_pass(script_block_regex(), std::string(html), space);
  text = replace_pass(style_block_regex(), std::move(text), space);
  text = replace_pass(tag_regex(), std::move(text), nothing);
  for (const Reference& ref : kReferences) text = replace_all(std::move(text), ref.text, ref.replacement);
  if (text.find("&#") != std::string::npos) {
    text = replace_pass(numeric_reference_regex(), std::move(text),
                        [](const RegexMatch& m, std::string& out) { append_numeric_reference(m[1], out); });
  }
  return text;
}

}  // namespace quillory

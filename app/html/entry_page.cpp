#include "app/html/entry_page.h"

#include <array>
#include <cstddef>

#include "app/base/percent_encoding.h"
#include "app/base/regex.h"
#include "app/core/mdx_origins.h"
#include "app/html/html_escape.h"
#include "app/html/replace_pass.h"
#include "mdx/utils/utils.h"
#include "platform/text/utf8.h"

namespace quillory {
namespace {

constexpr std::string_view kSrcHrefPattern = R"re((?i)\b(src|href)\s*=\s*(["'])([^"']*)["'])re";
constexpr std::string_view kCssUrlPattern = R"re((?i)url\(\s*(["']?)([^"')]*)["']?\s*\))re";
constexpr std::string_view kImportPattern = R"re((?i)(@import\s+)(["']?)([^"';\s]+)["']?)re";
constexpr std::string_view kStyleAttrPattern = R"re((?i)style\s*=\s*"([^"]*)")re";
constexpr std::string_view kStyleBlockPattern = R"re((?is)(<style\b[^>]*>)(.*?)(</style>))re";

// The per-page expressions are JIT-compiled only for texts this long or longer: compiling
// costs far more than interpreting a short record, while a long record with many unclosed
// style blocks makes the interpreter's lazy scan quadratic and the JIT's stays linear.
constexpr std::size_t kPageJitThreshold = 4096;

constexpr std::array<std::string_view, 10> kExternalPrefixes = {
    "http:", "https:", "data:", "javascript:", "mailto:", "tel:", "mdd:", "mdx:", "#", "//"};

bool is_slash(char c) { return c == '/' || c == '\\'; }

// True when s begins with prefix, ASCII letters compared without case.
bool starts_with_ascii_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && mdx::ascii_iequals(s.substr(0, prefix.size()), prefix);
}

// Appends normalize_resource_ref(ref) to out, without a string of its own.
void append_normalized_ref(std::string& out, std::string_view ref) {
  std::string_view t = text::trim_unicode_whitespace(ref);
  if (t.empty()) return;
  if (is_external_url(t)) {
    out.append(t);
    return;
  }
  if (starts_with_ascii_nocase(t, "file://")) {
    if (t.size() == 7) return;
    t.remove_prefix(7);
    if (t.starts_with("//")) t.remove_prefix(1);  // file:////srv/x names /srv/x
  }
  // The backslashes count as slashes from here on; they are turned round while copying.
  if (!t.empty() && is_slash(t[0]) && !(t.size() >= 2 && is_slash(t[1]))) t.remove_prefix(1);
  for (char c : t) out += (c == '\\') ? '/' : c;
}


// Function-local statics: built once, on first use, also when that is on several threads.
const Regex* src_href_regex() {
  static const RegexResult<Regex> re = Regex::compile(kSrcHrefPattern);
  return shared_regex(re);
}

const Regex* css_url_regex() {
  static const RegexResult<Regex> re = Regex::compile(kCssUrlPattern);
  return shared_regex(re);
}

const Regex* import_regex() {
  static const RegexResult<Regex> re = Regex::compile(kImportPattern);
  return shared_regex(re);
}

template <typename Fn>
std::string replace_pass_once(std::string_view pattern, std::string_view text, Fn&& fn) {
  RegexOptions options;
  options.jit = text.size() >= kPageJitThreshold;
  RegexResult<Regex> re = Regex::compile(pattern, options);
  return replace_pass(re.has_value() ? &re.value() : nullptr, text, std::forward<Fn>(fn));
}

// A dictionary writer's doubled attribute prefix: href="href="x" becomes href="x".
std::string collapse_doubled_href(std::string_view s) {
  constexpr std::string_view kDoubled = "href=\"href=\"";
  constexpr std::string_view kSingle = "href=\"";
  std::size_t at = s.find(kDoubled);
  if (at == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::size_t from = 0;
  while (at != std::string_view::npos) {
    out.append(s.substr(from, at - from));
    out.append(kSingle);
    from = at + kDoubled.size();
    at = s.find(kDoubled, from);
  }
  out.append(s.substr(from));
  return out;
}

}  // namespace

bool is_external_url(std::string_view ref) {
  for (std::string_view prefix : kExternalPrefixes) {
    if (starts_with_ascii_nocase(ref, prefix)) return true;
  }
  return false;
}

std::string normalize_resource_ref(std::string_view ref) {
  std::string out;
  append_normalized_ref(out, ref);
  return out;
}

std::string rewrite_css_urls(std::string_view css) {
  std::string with_urls = replace_pass(css_url_regex(), css, [](const RegexMatch& m, std::string& out) {
    std::string_view quote = m[1], value = m[2];
    if (value.empty() || is_external_url(value)) {
      out.append(m[0]);
      return;
    }
    // Spaces inside the parentheses go; the closing quote becomes the opening one.
    out += "url(";
    out.append(quote);
    append_normalized_ref(out, value);
    out.append(quote);
    out += ')';
  });
  return replace_pass(import_regex(), with_urls, [](const RegexMatch& m, std::string& out) {
    std::string_view value = m[3];
    if (is_external_url(value)) {
      out.append(m[0]);
      return;
    }
    std::string_view quote = m[2];
    out.append(m[1]);
    out.append(quote);
    append_normalized_ref(out, value);
    if (!quote.empty()) {
      out.append(quote);
    } else {
      // Unquoted, the reference stops at a quote that belongs to what follows, as in
      // @import url("x.css"): the optional closing quote took it, so it is written back.
      out.append(m[0].substr(m.end(3) - m.start(0)));
    }
  });
}

std::string render_entry_page(std::string_view record_html, std::string_view dict_id,
                              std::string_view ifid) {
  std::string html = collapse_doubled_href(record_html);

  html = replace_pass(src_href_regex(), html, [](const RegexMatch& m, std::string& out) {
    std::string_view quote = m[2];
    out.append(m[1]);
    out += '=';
    out.append(quote);
    append_normalized_ref(out, m[3]);
    out.append(quote);
  });

  html = replace_pass_once(kStyleAttrPattern, html, [](const RegexMatch& m, std::string& out) {
    out += "style=\"";
    for (char c : rewrite_css_urls(m[1])) {
      if (c == '"') {
        out += "&quot;";
      } else {
        out += c;
      }
    }
    out += '"';
  });

  html = replace_pass_once(kStyleBlockPattern, html, [](const RegexMatch& m, std::string& out) {
    out.append(m[1]);
    out += rewrite_css_urls(m[2]);
    out.append(m[3]);
  });

  const std::string_view base = kProtocolBase;
  const std::string origin = dictionary_origin(dict_id);
  std::string page;
  page.reserve(html.size() + 4 * base.size() + origin.size() + 3 * dict_id.size() + ifid.size() + 360);
  // An element naming one of the built-in page files.
  auto page_file = [&page, base](std::string_view open, std::string_view name, std::string_view close) {
    page += open;
    page += base;
    page += "/static/";
    page += name;
    page += close;
  };
  page += "<!DOCTYPE html><html><head><meta charset=\"UTF-8\">\n";
  page_file("<link rel=\"stylesheet\" href=\"", "custom.css", "\">\n");
  page_file("<link rel=\"stylesheet\" href=\"", "entry.css", "\">\n");
  page += "<base href=\"";
  page += origin;
  page += "/mdd/";
  append_percent_encoded(page, dict_id);
  page += "/\">\n";
  // The page's scripts stand before the record and run once it is parsed: a record's element
  // that never closes (a comment, a script, plaintext...) takes in everything after it, which
  // is why nothing of the page follows the record either (the parser closes what is open at
  // the end).
  page_file("<script defer src=\"", "entry.js", "\"></script>\n");
  page_file("<script defer src=\"", "selection.js", "\"></script>\n");
  page += "</head>\n";
  page += "<body data-iframe-id=\"";
  page += html_escape(ifid);
  page += "\">\n";
  page += "<div id=\"mdx-content\">";
  page += html;
  return page;
}

}  // namespace quillory

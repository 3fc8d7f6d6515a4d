#include "mdx/utils/url_utils.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

#include "mdx/utils/utils.h"
#include "platform/os/files.h"
#include "platform/text/utf8.h"

namespace mdx {

namespace text = ::quillory::text;

namespace {

// Percent-encode sets of the URL Standard, over bytes.
bool in_c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7E; }
bool in_fragment_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(unsigned char c) { return in_query_set(c) || c == '\''; }
bool in_path_set(unsigned char c) {
  return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}';
}
bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
         c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
}

template <typename Pred>
void percent_encode_into(std::string_view in, Pred in_set, std::string& out) {
  static const char kHex[] = "0123456789ABCDEF";
  for (char ch : in) {
    auto c = static_cast<unsigned char>(ch);
    if (in_set(c)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return -1;
}

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

bool is_single_dot(std::string_view seg) { return seg == "." || ascii_iequals(seg, "%2e"); }
bool is_double_dot(std::string_view seg) {
  return seg == ".." || ascii_iequals(seg, ".%2e") || ascii_iequals(seg, "%2e.") ||
         ascii_iequals(seg, "%2e%2e");
}

// "C:" or "C|"; normalised means the second character is ":".
bool is_windows_drive_letter(std::string_view s, bool normalized_only = false) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || (!normalized_only && s[1] == '|'));
}

// Builds a path from its raw text (after the authority): splits into segments, percent-encodes
// each and resolves dot segments, as the URL Standard's path state does.
std::string parse_path(std::string_view raw, bool special, bool file) {
  std::vector<std::string> segments;
  size_t i = 0;
  // A leading separator starts the path; special paths always have one.
  if (!raw.empty() && (raw[0] == '/' || (special && raw[0] == '\\'))) i = 1;
  bool ended = false;
  while (!ended) {
    size_t j = i;
    while (j < raw.size() && !(raw[j] == '/' || (special && raw[j] == '\\'))) ++j;
    std::string_view seg = raw.substr(i, j - i);
    bool last = j >= raw.size();
    if (is_double_dot(seg)) {
      bool keep_drive = file && segments.size() == 1 && is_windows_drive_letter(segments[0], true);
      if (!segments.empty() && !keep_drive) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(seg)) {
      if (last) segments.emplace_back();
    } else {
      std::string enc;
      if (file && segments.empty() && is_windows_drive_letter(seg)) {
        enc = std::string{seg[0], ':'};
      } else {
        percent_encode_into(seg, in_path_set, enc);
      }
      segments.push_back(std::move(enc));
    }
    if (last) ended = true;
    i = j + 1;
  }
  std::string out;
  for (const auto& s : segments) {
    out.push_back('/');
    out += s;
  }
  if (out.empty() && special) out = "/";
  return out;
}

// Parses and normalises a host: percent-decoded, ASCII lower-cased, no forbidden code points.
std::optional<std::string> parse_host(std::string_view raw, bool special) {
  if (!raw.empty() && raw.front() == '[') {
    if (raw.back() != ']') return std::nullopt;
    for (char c : raw.substr(1, raw.size() - 2))
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) return std::nullopt;
    return ascii_lowercase(raw);
  }
  auto forbidden = [](unsigned char c) {
    return c <= 0x20 || c == '#' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' ||
           c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|' || c == 0x7F;
  };
  if (!special) {
    // Opaque host: kept as written, C0 controls encoded.
    for (char c : raw)
      if (forbidden(static_cast<unsigned char>(c)) && c != '%') return std::nullopt;
    std::string out;
    percent_encode_into(raw, in_c0_control_set, out);
    return out;
  }
  std::string host = ascii_lowercase(percent_decode(raw));
  for (char c : host)
    if (forbidden(static_cast<unsigned char>(c)) || c == '%') return std::nullopt;
  return host;
}

}  // namespace

bool Url::special() const { return is_special_scheme(scheme_); }

Result<Url> Url::parse(std::string_view input_raw) {
  auto fail = [&] { return Err(MdxError::invalid_parameter("Invalid URL: " + std::string(input_raw))); };

  // Leading and trailing C0 controls and spaces go; tabs and line breaks anywhere go.
  std::string_view trimmed = input_raw;
  while (!trimmed.empty() && static_cast<unsigned char>(trimmed.front()) <= 0x20) trimmed.remove_prefix(1);
  while (!trimmed.empty() && static_cast<unsigned char>(trimmed.back()) <= 0x20) trimmed.remove_suffix(1);
  std::string input;
  input.reserve(trimmed.size());
  for (char c : trimmed)
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);

  Url url;
  size_t colon = 0;
  if (input.empty() || !is_ascii_alpha(input[0])) return fail();
  while (colon < input.size() && (is_ascii_alpha(input[colon]) || is_ascii_digit(input[colon]) ||
                                  input[colon] == '+' || input[colon] == '-' || input[colon] == '.'))
    ++colon;
  if (colon >= input.size() || input[colon] != ':') return fail();
  url.scheme_ = ascii_lowercase(std::string_view(input).substr(0, colon));
  const bool special = url.special();
  const bool file = url.scheme_ == "file";

  std::string_view rest = std::string_view(input).substr(colon + 1);
  // Fragment and query end the string; find them first.
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    std::string frag;
    percent_encode_into(rest.substr(hash + 1), in_fragment_set, frag);
    url.fragment_ = std::move(frag);
    rest = rest.substr(0, hash);
  }
  auto is_sep = [special](char c) { return c == '/' || (special && c == '\\'); };

  // Splits the query off the part that can hold one (not an opaque path's text before "?").
  auto take_query = [&](std::string_view& s) {
    size_t q = s.find('?');
    if (q == std::string_view::npos) return;
    std::string query;
    if (special)
      percent_encode_into(s.substr(q + 1), in_special_query_set, query);
    else
      percent_encode_into(s.substr(q + 1), in_query_set, query);
    url.query_ = std::move(query);
    s = s.substr(0, q);
  };
  take_query(rest);

  // The userinfo, host and port of an authority; false when they are not valid. A special
  // scheme needs a host and drops its default port.
  auto take_authority = [&](std::string_view authority) {
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      authority = authority.substr(at + 1);
      size_t pc = userinfo.find(':');
      percent_encode_into(userinfo.substr(0, pc), in_userinfo_set, url.username_);
      if (pc != std::string_view::npos)
        percent_encode_into(userinfo.substr(pc + 1), in_userinfo_set, url.password_);
    }
    std::string_view host_raw = authority;
    size_t pcolon = authority.rfind(':');
    if (pcolon != std::string_view::npos && authority.find(']', pcolon) == std::string_view::npos) {
      host_raw = authority.substr(0, pcolon);
      std::string_view port = authority.substr(pcolon + 1);
      uint32_t v = 0;
      for (char c : port) {
        if (!is_ascii_digit(c)) return false;
        v = v * 10 + static_cast<uint32_t>(c - '0');
        if (v > 65535) return false;
      }
      if (!port.empty() && static_cast<int>(v) != default_port(url.scheme_))
        url.port_ = static_cast<uint16_t>(v);
    }
    if (special && host_raw.empty()) return false;
    auto host = parse_host(host_raw, special);
    if (!host || (special && host->empty())) return false;
    url.has_authority_ = true;
    url.host_ = *host;
    return true;
  };

  if (file) {
    url.has_authority_ = true;
    std::string_view path_raw = rest;
    if (rest.size() >= 2 && is_sep(rest[0]) && is_sep(rest[1])) {
      std::string_view after = rest.substr(2);
      size_t end = 0;
      while (end < after.size() && !is_sep(after[end])) ++end;
      std::string_view host_raw = after.substr(0, end);
      if (is_windows_drive_letter(host_raw)) {
        path_raw = after;  // file://C:/x is the path /C:/x
      } else {
        auto host = parse_host(host_raw, true);
        if (!host) return fail();
        url.host_ = *host == "localhost" ? "" : *host;
        path_raw = after.substr(end);
      }
    }
    url.path_ = parse_path(path_raw, true, true);
    return url;
  }

  if (special) {
    size_t start = 0;
    while (start < rest.size() && is_sep(rest[start])) ++start;
    std::string_view after = rest.substr(start);
    size_t end = 0;
    while (end < after.size() && !is_sep(after[end])) ++end;
    std::string_view authority = after.substr(0, end);
    std::string_view path_raw = after.substr(end);
    if (!take_authority(authority)) return fail();
    url.path_ = parse_path(path_raw, true, false);
    return url;
  }

  // Other schemes: an authority after "//", a path after "/", or an opaque path.
  if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    std::string_view after = rest.substr(2);
    size_t end = after.find('/');
    if (end == std::string_view::npos) end = after.size();
    std::string_view authority = after.substr(0, end);
    if (!take_authority(authority)) return fail();
    url.path_ = parse_path(after.substr(end), false, false);
    return url;
  }
  if (!rest.empty() && rest[0] == '/') {
    url.path_ = parse_path(rest, false, false);
    return url;
  }
  url.opaque_path_ = true;
  percent_encode_into(rest, in_c0_control_set, url.path_);
  return url;
}

std::optional<Url> Url::from_file_path(std::string_view abs_path) {
  if (abs_path.empty() || abs_path[0] != '/') return std::nullopt;
  // "%" and "\" are ordinary file-name bytes here; encode them so the URL gives them back.
  std::string text = "file://";
  percent_encode_into(
      abs_path, [](unsigned char c) { return in_path_set(c) || c == '%' || c == '\\'; }, text);
  auto parsed = parse(text);
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

void Url::set_path(std::string_view path) {
  if (opaque_path_) {
    path_.clear();
    percent_encode_into(path, in_c0_control_set, path_);
    return;
  }
  std::string new_path = parse_path(path, special(), scheme_ == "file");
  // Without a host, a path beginning "//" would read back as an authority.
  path_ = std::move(new_path);
}

std::string Url::to_string() const {
  std::string out = scheme_;
  out.push_back(':');
  if (has_authority_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out.push_back(':');
        out += password_;
      }
      out.push_back('@');
    }
    out += host_;
    if (port_) {
      out.push_back(':');
      out += std::to_string(*port_);
    }
  } else if (!opaque_path_ && path_.size() > 1 && path_[0] == '/' && path_[1] == '/') {
    out += "/.";
  }
  out += path_;
  if (query_) {
    out.push_back('?');
    out += *query_;
  }
  if (fragment_) {
    out.push_back('#');
    out += *fragment_;
  }
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size()) {
      int hi = hex_value(input[i + 1]);
      int lo = hex_value(input[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(input[i]);
  }
  return out;
}

namespace {

Result<std::string> decoded_utf8(std::string_view encoded) {
  std::string bytes = percent_decode(encoded);
  if (auto err = text::utf8_error_text(bytes))
    return Err(MdxError::invalid_data_format("Invalid UTF-8 (&str): " + *err));
  return bytes;
}

// The last component of a path under Windows rules: "/" and "\" separate, empty and "."
// components are skipped, a trailing ".." or a bare root has no file name.
std::optional<std::string_view> windows_file_name(std::string_view path) {
  // A drive prefix ("C:") is not a component.
  if (path.size() >= 2 && is_ascii_alpha(path[0]) && path[1] == ':') path.remove_prefix(2);
  std::optional<std::string_view> last;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = i;
    while (j < path.size() && path[j] != '/' && path[j] != '\\') ++j;
    std::string_view comp = path.substr(i, j - i);
    if (!comp.empty() && comp != ".") last = comp;
    i = j + 1;
  }
  if (!last || *last == "..") return std::nullopt;
  return last;
}

}  // namespace

std::string normalize_windows_path(std::string_view path) {
  if (path.size() >= 5 && path[0] == '/') {
    size_t i = 1;
    const char32_t c = text::next_code_point(path, i);
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) && i < path.size() &&
        path[i] == ':')
      return std::string(path.substr(1));
  }
  return std::string(path);
}

Result<std::string> url_to_file_path(const Url& url) {
  return decoded_utf8(normalize_windows_path(url.path()));
}

bool url_file_exists(const Url& url) {
  auto path = url_to_file_path(url);
  // A decoded "%00" would cut the path short and ask about another file.
  if (!path || path->find('\0') != std::string::npos) return false;
  return quillory::os::path_exists(*path);
}

Url url_with_extension(const Url& url, std::string_view extension) {
  while (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  Url copy = url;
  const std::string& path = url.path();
  std::string new_path;
  if (!path.empty() && path[0] == '/') {
    size_t slash = path.rfind('/');
    std::string_view segment = std::string_view(path).substr(slash + 1);
    size_t dot = segment.rfind('.');
    std::string_view base = dot == std::string_view::npos ? segment : segment.substr(0, dot);
    new_path = path.substr(0, slash + 1);
    new_path += base;
    new_path.push_back('.');
    new_path += extension;
  } else {
    new_path = "/.";
    new_path += extension;
  }
  copy.set_path(new_path);
  return copy;
}

Result<std::string> url_file_stem(const Url& url) {
  auto name = windows_file_name(url.path());
  if (!name)
    return Err(MdxError::invalid_data_format("Can't find file stem in url: " + url.to_string()));
  std::string_view stem = *name;
  size_t dot = stem.rfind('.');
  if (dot != std::string_view::npos && dot != 0) stem = stem.substr(0, dot);
  if (!text::is_valid_utf8(stem))
    return Err(MdxError::invalid_data_format("Invalid unicode encoding in url: " + url.to_string()));
  return decoded_utf8(stem);
}

}  // namespace mdx

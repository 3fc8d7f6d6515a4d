#include "mdx/readers/db_header.h"

#include <zlib.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "mdx/crypto/digest.h"
#include "mdx/utils/io_utils.h"
#include "mdx/utils/utils.h"
#include "platform/text/utf8.h"

namespace mdx {

namespace text = ::quillory::text;

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

MdxError xml_error(const std::string& message) {
  return MdxError::invalid_data_format("Failed to parse XML: " + message);
}

MdxError attribute_error(const std::string& message) {
  return MdxError::invalid_data_format("Failed to parse XML attributes: " + message);
}

std::string position_text(size_t pos) { return "position " + std::to_string(pos) + ": "; }

// The offset of the '>' closing the markup that opens at `from`; quoted text may hold '>'.
std::optional<size_t> find_tag_close(std::string_view text, size_t from) {
  char quote = 0;
  for (size_t i = from; i < text.size(); ++i) {
    char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return std::nullopt;
}

// The offset of the '>' closing a <!DOCTYPE ...> or other declaration, past any internal
// subset in brackets.
std::optional<size_t> find_declaration_close(std::string_view text, size_t from) {
  char quote = 0;
  int depth = 0;
  for (size_t i = from; i < text.size(); ++i) {
    char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']') {
      if (depth > 0) --depth;
    } else if (c == '>' && depth == 0) {
      return i;
    }
  }
  return std::nullopt;
}

Result<void> check_utf8(std::string_view bytes, const char* prefix) {
  if (std::optional<std::string> bad = text::utf8_error_text(bytes)) {
    return Err(MdxError::invalid_data_format(prefix + *bad));
  }
  return {};
}

// Attributes of a start tag's inside (between the name and the closing '>'), in order.
// `base` is the tag's offset in the text, for error positions.
Result<HeaderAttributes> scan_attributes(std::string_view inside, size_t base) {
  HeaderAttributes attributes;
  size_t i = 0;
  const size_t end = inside.size();
  auto skip_space = [&] {
    while (i < end && is_xml_space(inside[i])) ++i;
  };
  for (;;) {
    skip_space();
    if (i >= end) break;
    const size_t name_start = i;
    while (i < end && !is_xml_space(inside[i]) && inside[i] != '=') ++i;
    std::string_view name = inside.substr(name_start, i - name_start);
    if (name.empty()) {
      return Err(attribute_error(position_text(base + i) + "attribute without a name"));
    }
    skip_space();
    if (i >= end || inside[i] != '=') {
      return Err(attribute_error(position_text(base + i) + "attribute `" + text::utf8_excerpt(name) +
                                 "` must be followed by `=`"));
    }
    ++i;
    skip_space();
    if (i >= end) {
      return Err(attribute_error(position_text(base + i) + "attribute `" + text::utf8_excerpt(name) +
                                 "` has no value"));
    }
    const char quote = inside[i];
    if (quote != '"' && quote != '\'') {
      return Err(attribute_error(position_text(base + i) + "value of attribute `" +
                                 text::utf8_excerpt(name) + "` must be enclosed in quotes"));
    }
    const size_t value_start = i + 1;
    const size_t value_end = inside.find(quote, value_start);
    if (value_end == std::string_view::npos) {
      return Err(attribute_error(position_text(base + i) + "value of attribute `" +
                                 text::utf8_excerpt(name) + "` has no closing quote"));
    }
    std::string_view value = inside.substr(value_start, value_end - value_start);
    i = value_end + 1;
    MDX_TRY(check_utf8(name, "Invalid UTF-8 in attribute key: "));
    MDX_TRY(check_utf8(value, "Invalid UTF-8 in attribute value: "));
    for (const auto& [seen, unused] : attributes) {
      if (seen == name) {
        return Err(attribute_error(position_text(base + name_start) + "duplicated attribute `" +
                                   text::utf8_excerpt(name) + "`"));
      }
    }
    attributes.emplace_back(std::string(name), std::string(value));
  }
  return attributes;
}

// A decimal number in the syntax of a standard float parser: optional sign, digits with an
// optional fraction and exponent, or inf / infinity / nan; nothing around it.
std::optional<float> parse_f32(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  std::string_view body = s.substr(i);
  const std::string lower = ascii_lowercase(body);
  if (lower == "inf" || lower == "infinity") {
    float inf = std::numeric_limits<float>::infinity();
    return negative ? -inf : inf;
  }
  if (lower == "nan") return std::numeric_limits<float>::quiet_NaN();

  size_t j = 0;
  size_t int_digits = 0, frac_digits = 0, significant_int_digits = 0, leading_frac_zeros = 0;
  bool seen_nonzero = false;
  while (j < body.size() && body[j] >= '0' && body[j] <= '9') {
    if (body[j] != '0') seen_nonzero = true;
    if (seen_nonzero) ++significant_int_digits;
    ++int_digits;
    ++j;
  }
  if (j < body.size() && body[j] == '.') {
    ++j;
    while (j < body.size() && body[j] >= '0' && body[j] <= '9') {
      if (body[j] != '0') seen_nonzero = true;
      if (!seen_nonzero) ++leading_frac_zeros;
      ++frac_digits;
      ++j;
    }
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  int64_t exponent = 0;
  if (j < body.size() && (body[j] == 'e' || body[j] == 'E')) {
    ++j;
    bool exp_negative = false;
    if (j < body.size() && (body[j] == '+' || body[j] == '-')) {
      exp_negative = body[j] == '-';
      ++j;
    }
    size_t exp_digits = 0;
    while (j < body.size() && body[j] >= '0' && body[j] <= '9') {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (body[j] - '0');
      ++exp_digits;
      ++j;
    }
    if (exp_digits == 0) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  if (j != body.size()) return std::nullopt;

  float value = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value,
                                   std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a float: decide by the decimal magnitude.
    int64_t magnitude = significant_int_digits > 0
                            ? static_cast<int64_t>(significant_int_digits) + exponent
                            : exponent - static_cast<int64_t>(leading_frac_zeros);
    value = magnitude > 0 ? std::numeric_limits<float>::infinity() : 0.0f;
  } else if (ec != std::errc() || ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// The version times 100, truncated and saturated to an unsigned 32-bit number.
uint32_t engine_version_hundredths(std::string_view text) {
  std::optional<float> version = parse_f32(text);
  if (!version) return 0;
  const float scaled = *version * 100.0f;
  if (std::isnan(scaled) || scaled <= 0.0f) return 0;
  if (scaled >= 4294967296.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(scaled);
}

// An unsigned 32-bit decimal: optional '+', then digits only; anything else gives nullopt.
std::optional<uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

uint32_t byte_reversed(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}

}  // namespace

Result<HeaderRootElement> scan_header_root(std::string_view text) {
  size_t pos = text.substr(0, kUtf8Bom.size()) == kUtf8Bom ? kUtf8Bom.size() : 0;
  for (;;) {
    pos = text.find('<', pos);
    if (pos == std::string_view::npos) {
      return Err(MdxError::invalid_data_format("No root element found in XML"));
    }
    std::string_view rest = text.substr(pos);
    if (rest.substr(0, 4) == "<!--") {
      size_t close = text.find("-->", pos + 4);
      if (close == std::string_view::npos) return Err(xml_error(position_text(pos) + "unclosed comment"));
      pos = close + 3;
      continue;
    }
    if (rest.substr(0, 9) == "<![CDATA[") {
      size_t close = text.find("]]>", pos + 9);
      if (close == std::string_view::npos) return Err(xml_error(position_text(pos) + "unclosed CDATA"));
      pos = close + 3;
      continue;
    }
    if (rest.substr(0, 2) == "<?") {
      size_t close = text.find("?>", pos + 2);
      if (close == std::string_view::npos) {
        return Err(xml_error(position_text(pos) + "unclosed processing instruction"));
      }
      pos = close + 2;
      continue;
    }
    if (rest.substr(0, 2) == "<!") {
      std::optional<size_t> close = find_declaration_close(text, pos + 2);
      if (!close) return Err(xml_error(position_text(pos) + "unclosed declaration"));
      pos = *close + 1;
      continue;
    }
    if (rest.substr(0, 2) == "</") {
      return Err(xml_error(position_text(pos) + "end tag before the root element"));
    }

    // The root: a start tag or a self-closing tag.
    std::optional<size_t> close = find_tag_close(text, pos + 1);
    if (!close) return Err(xml_error(position_text(pos) + "unclosed start tag"));
    std::string_view inside = text.substr(pos + 1, *close - pos - 1);
    if (!inside.empty() && inside.back() == '/') inside.remove_suffix(1);
    size_t name_end = 0;
    while (name_end < inside.size() && !is_xml_space(inside[name_end])) ++name_end;
    HeaderRootElement root;
    std::string_view name = inside.substr(0, name_end);
    MDX_TRY(check_utf8(name, "Invalid UTF-8 in XML: "));
    root.name = std::string(name);
    MDX_ASSIGN_OR_RETURN(root.attributes,
                         scan_attributes(inside.substr(name_end), pos + 1 + name_end));
    return root;
  }
}

std::string_view header_attribute(const HeaderAttributes& attributes, std::string_view name) {
  for (const auto& [key, value] : attributes) {
    if (key == name) return value;
  }
  return {};
}

bool header_bool_attribute(const HeaderAttributes& attributes, std::string_view name,
                           bool default_value) {
  const std::string value = unicode_lowercase(header_attribute(attributes, name));
  if (value == "yes") return true;
  if (value == "no") return false;
  return default_value;
}

Result<DbContentType> parse_content_type(std::string_view text) {
  const std::string lower = unicode_lowercase(text);
  if (lower == "text") return DbContentType::kText;
  if (lower == "html") return DbContentType::kHtml;
  if (lower == "binary") return DbContentType::kBinary;
  return Err(MdxError::invalid_data_format("Unsupported content type:" + text::utf8_excerpt(text)));
}

std::string default_sorting_locale(std::string_view encoding, bool key_case_sensitive,
                                   bool strip_key) {
  const std::string lower = unicode_lowercase(encoding);
  std::string locale = lower == "big5"  ? "zh-Hant-u-co-pinyin"
                       : lower == "gbk" ? "zh-Hans-u-co-pinyin"
                                        : "en-u";
  locale += key_case_sensitive ? "-ks-level3" : "-ks-level2";
  if (strip_key) locale += "-ka-shifted";
  return locale;
}

Result<DbHeader> parse_db_header(std::string_view text) {
  MDX_ASSIGN_OR_RETURN(HeaderRootElement root, scan_header_root(text));
  const HeaderAttributes& attrs = root.attributes;
  DbHeader header;
  header.root_element = unicode_lowercase(root.name);

  const uint32_t version = engine_version_hundredths(header_attribute(attrs, "RequiredEngineVersion"));
  switch (version / 100) {
    case 1: header.engine_version = EngineVersion::kV1; break;
    case 2: header.engine_version = EngineVersion::kV2; break;
    case 3: header.engine_version = EngineVersion::kV3; break;
    default:
      return Err(MdxError::invalid_data_format("Unsupported engine version: " +
                                               std::to_string(version)));
  }
  const bool engine3 = header.engine_version == EngineVersion::kV3;

  const std::optional<uint32_t> encrypted = parse_u32(header_attribute(attrs, "Encrypted"));
  header.encrypted = encrypted && *encrypted >= 1 && *encrypted <= 3
                         ? static_cast<EncryptionType>(*encrypted)
                         : EncryptionType::kNone;

  header.uuid = std::string(header_attribute(attrs, "UUID"));

  std::string_view content = header_attribute(attrs, engine3 ? "ContentType" : "Format");
  if (content.empty()) content = "binary";
  MDX_ASSIGN_OR_RETURN(header.content_type, parse_content_type(content));
  header.is_binary = header.content_type == DbContentType::kBinary;

  header.default_sorting_locale = std::string(header_attribute(attrs, "DefaultSortingLocale"));

  header.encoding = unicode_lowercase(header_attribute(attrs, "Encoding"));
  if (header.encoding.empty()) header.encoding = engine3 ? "utf-8" : "utf-16le";
  header.is_utf16 = header.encoding.rfind("utf-16", 0) == 0;

  const bool binary_keys = !engine3 && header.is_binary;
  header.key_case_sensitive = header_bool_attribute(attrs, "KeyCaseSensitive", binary_keys);
  header.strip_key = header_bool_attribute(attrs, "StripKey", !binary_keys);
  header.left_to_right = header_bool_attribute(attrs, "Left2Right", true);

  header.description = std::string(header_attribute(attrs, "Description"));
  header.title = std::string(header_attribute(attrs, "Title"));
  header.stylesheet = std::string(header_attribute(attrs, "StyleSheet"));

  header.compact = header_bool_attribute(attrs, "Compat", false);
  if (!header.compact) header.compact = header_bool_attribute(attrs, "Compact", false);

  if (header.default_sorting_locale.empty() && !header.is_binary) {
    header.default_sorting_locale =
        default_sorting_locale(header.encoding, header.key_case_sensitive, header.strip_key);
  }
  return header;
}

std::string decode_header_text(std::string_view header_bytes) {
  const bool utf16 = header_bytes.size() >= 2 && header_bytes[0] == '<' && header_bytes[1] == '\0';
  return decode_text(header_bytes, utf16 ? Encoding::utf16le() : Encoding::utf8());
}

Result<DbInfo> read_db_info(BufferedFileReader& reader) {
  MDX_ASSIGN_OR_RETURN(const std::string length_bytes,
                       read_exact_bytes(reader, 4, FilePart{"the header length"}));
  const uint32_t header_length = load_be32(length_bytes.data());
  // read_exact_bytes refuses a length beyond the end of the file before allocating.
  MDX_ASSIGN_OR_RETURN(const std::string header_bytes,
                       read_exact_bytes(reader, header_length, FilePart{"the header"}));
  MDX_ASSIGN_OR_RETURN(const std::string checksum_bytes,
                       read_exact_bytes(reader, 4, FilePart{"the header checksum"}));
  const uint32_t stored = load_le32(checksum_bytes.data());
  const uint32_t computed = static_cast<uint32_t>(adler32_z(
      1, reinterpret_cast<const Bytef*>(header_bytes.data()), header_bytes.size()));
  if (stored != computed) {
    // Reported with each value's bytes reversed: the stored bytes read big-endian.
    return Err(MdxError::crc_mismatch(byte_reversed(stored), byte_reversed(computed)));
  }

  DbInfo info;
  info.header_text = decode_header_text(header_bytes);
  MDX_ASSIGN_OR_RETURN(info.header, parse_db_header(info.header_text));
  if (info.header.engine_version == EngineVersion::kV3) {
    MDX_ASSIGN_OR_RETURN(info.block_key, xxh64_digest128(info.header.uuid));
  }
  MDX_ASSIGN_OR_RETURN(info.collator, create_collator(info.header.default_sorting_locale));
  MDX_ASSIGN_OR_RETURN(info.encoding, lookup_encoding(info.header.encoding));
  info.record_data_size = 0;
  return info;
}

}  // namespace mdx

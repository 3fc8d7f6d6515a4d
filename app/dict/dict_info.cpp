#include "app/dict/dict_info.h"

#include <algorithm>
#include <filesystem>
#include <utility>


#include "app/dict/reader_cache.h"
#include "app/html/html_escape.h"
#include "mdx/utils/utils.h"
#include "platform/os/files.h"
#include "platform/os/paths.h"
#include "platform/text/utf8.h"

namespace quillory {
namespace {

constexpr char kHeaderLabel[] = "（来自Header）";
constexpr char kFilenameLabel[] = "（来自文件名）";

// The value of the first attribute of that name (ASCII case ignored), trimmed; none when the
// header has no such attribute.
std::optional<std::string> first_attribute(const std::vector<HeaderAttribute>& attributes,
                                           std::string_view name) {
  for (const HeaderAttribute& attribute : attributes) {
    if (mdx::ascii_iequals(attribute.name, name)) {
      return std::string(text::trim_unicode_whitespace(attribute.value));
    }
  }
  return std::nullopt;
}

// The first attribute's trimmed value when it is not empty, else the fallback.
std::string attribute_or(const std::vector<HeaderAttribute>& attributes, std::string_view name,
                         std::string fallback) {
  std::optional<std::string> value = first_attribute(attributes, name);
  return value && !value->empty() ? std::move(*value) : std::move(fallback);
}

std::string engine_version_text(mdx::EngineVersion version) {
  const std::string name = format_engine_version(version);  // "V1".."V3"
  return name.substr(1) + ".0";
}

bool is_usable_title(std::string_view title, std::string_view stem) {
  return !title.empty() && title.find("No HTML code allowed") == std::string_view::npos &&
         !mdx::ascii_iequals(title, "title") && title != stem;
}

// The first kMaxShownAttributeChars characters and "..." when the value is longer.
std::string shorten_attribute_value(const std::string& value) {
  const size_t end = text::skip_code_points(value, 0, kMaxShownAttributeChars);
  return end < value.size() ? value.substr(0, end) + "..." : value;
}

void append_item(std::string& items, std::string_view label, std::string_view value) {
  if (value.empty()) return;
  items += "<li><b>";
  items += label;
  items += ":</b> ";
  items += value;
  items += "</li>";
}

}  // namespace

bool push_existing_file(std::vector<std::string>& files, const std::string& path) {
  if (!os::path_exists(path)) return false;
  files.push_back(path);
  return true;
}

std::vector<std::string> companion_resource_files(std::string_view path, std::string_view stem) {
  std::vector<std::string> files;
  const std::filesystem::path folder = std::filesystem::path(std::string(path)).parent_path();
  if (stem.empty() || folder.empty()) return files;
  const std::string prefix = (folder / std::string(stem)).native();
  push_existing_file(files, prefix + ".mdd");
  for (int n = 1; n <= kMaxNumberedResourceFiles; ++n) {
    if (!push_existing_file(files, prefix + "." + std::to_string(n) + ".mdd")) break;
  }
  return files;
}

std::string format_engine_version(mdx::EngineVersion version) {
  switch (version) {
    case mdx::EngineVersion::kV1: return "V1";
    case mdx::EngineVersion::kV2: return "V2";
    case mdx::EngineVersion::kV3: return "V3";
  }
  return "V" + std::to_string(static_cast<int>(version));
}

std::string group_thousands(uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

void fill_header_values(DictInfo& info, std::string_view header_text, const mdx::DbHeader& header,
                        std::string_view stem) {
  info.attributes = scan_header_attributes(header_text);
  const std::vector<HeaderAttribute>& attributes = info.attributes;
  info.version = attribute_or(
      attributes, "GeneratedByEngineVersion",
      attribute_or(attributes, "RequiredEngineVersion", engine_version_text(header.engine_version)));
  info.encoding = attribute_or(attributes, "Encoding", header.encoding);
  info.encrypted = first_attribute(attributes, "Encrypted").value_or(std::string());
  info.creation_date = first_attribute(attributes, "CreationDate").value_or(std::string());
  info.description =
      attribute_or(attributes, "Description",
                   decode_header_entities(text::trim_unicode_whitespace(header.description)));
  // The parsed header keeps values raw; the title is decoded like every other value shown.
  std::string title = decode_header_entities(text::trim_unicode_whitespace(header.title));
  if (is_usable_title(title, stem)) {
    info.title = std::move(title);
    info.title_source = TitleSource::kHeader;
  } else {
    info.title = std::string(stem);
    info.title_source = TitleSource::kFilename;
  }
}

DictInfo read_dict_info(const std::string& path) {
  DictInfo info;
  info.path = path;
  const std::string stem = os::file_stem(path).value_or(std::string());
  const std::vector<std::string> resource_files = companion_resource_files(path, stem);
  info.mdd_file_count = resource_files.size();
  TextResult<void> read = with_cached_reader(path, [&](mdx::MdxReader& reader) {
    fill_header_values(info, reader.header_text(), reader.db().info().header, stem);
    const int64_t count = reader.entry_count();
    info.entry_count = count > 0 ? static_cast<uint64_t>(count) : 0;
    if (const auto& unreadable = reader.unreadable_resource_file()) {
      std::vector<std::string> unused = resource_files;
      if (std::find(unused.begin(), unused.end(), unreadable->path) == unused.end()) unused.push_back(unreadable->path);
      for (const std::string& file : unused) info.unused_mdd_files.push_back(std::filesystem::path(file).filename().string());
      info.unused_mdd_reason =
          std::filesystem::path(unreadable->path).filename().string() + " 无法读取：" + unreadable->error.describe();
    }
  });
  if (!read.has_value()) info.open_error = std::move(read).error();
  return info;
}

std::string render_dict_info_html(const DictInfo& info) {
  std::string html = "<p><b>文件路径:</b> <code style='word-break:break-all;'>";
  html += html_escape(info.path);
  html += "</code></p>";
  if (info.open_error) {
    html += "<p style='color:#888;margin-top:8px;'>词典文件未加载，无法读取 Header 信息。</p>";
    html += "<p style='color:#f44336;margin-top:8px;'>⚠ ";
    html += html_escape(*info.open_error);
    html += "</p>";
    return html;
  }

  html += "<p style='margin-top:6px;'><b>标题:</b> ";
  html += html_escape(info.title);
  html += " <span style='color:#888;font-size:16px;'>";
  html += info.title_source == TitleSource::kHeader ? kHeaderLabel : kFilenameLabel;
  html += "</span></p>";

  if (!text::trim_unicode_whitespace(info.description).empty()) {
    // Escaped once for the attribute: the frame's document is the description itself.
    html += "<p style='margin-top:8px;'><b>描述:</b></p><iframe srcdoc=\"";
    html += html_escape(info.description);
    html += "\" sandbox=\"\" style='width:100%;height:150px;border:1px solid #e0e0e0;"
            "border-radius:4px;background:#fff;'></iframe>";
  }

  std::string items;
  append_item(items, "MDX版本", info.version.empty() ? "" : "v" + html_escape(info.version));
  append_item(items, "编码", html_escape(info.encoding));
  append_item(items, "加密", html_escape(info.encrypted));
  append_item(items, "创建日期", html_escape(info.creation_date));
  append_item(items, "词条数", info.entry_count == 0 ? "" : group_thousands(info.entry_count));
  append_item(items, "MDD文件", info.mdd_file_count == 0 ? "" : std::to_string(info.mdd_file_count));
  if (!info.unused_mdd_files.empty()) {
    std::string names;
    for (const std::string& name : info.unused_mdd_files) names += (names.empty() ? "" : "、") + name;
    append_item(items, "未使用的MDD文件", html_escape(names + "（" + info.unused_mdd_reason + "）"));
  }
  if (!items.empty()) {
    html += "<p style='margin-top:8px;'><b>技术参数:</b></p>";
    html += "<ul style='margin-left:20px;font-size:16px;'>";
    html += items;
    html += "</ul>";
  }

  if (!info.attributes.empty()) {
    html += "<details style='margin-top:8px;'><summary style='cursor:pointer;color:#2196F3;"
            "font-size:18px;'>全部 Header 字段</summary><div style='overflow:auto;"
            "background:#f5f5f5;padding:8px;border-radius:4px;font-size:16px;margin-top:6px;'>";
    for (const HeaderAttribute& attribute : info.attributes) {
      html += "<p style='margin:2px 0;'><b>";
      html += html_escape(attribute.name);
      html += ":</b> <code style='word-break:break-all;'>";
      html += html_escape(shorten_attribute_value(attribute.value));
      html += "</code></p>";
    }
    html += "</div></details>";
  }
  return html;
}

}  // namespace quillory

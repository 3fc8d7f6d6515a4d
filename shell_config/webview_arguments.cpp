#include "shell_config/webview_arguments.h"

#include <charconv>

namespace quillory {
namespace {

constexpr std::string_view kDiskCacheSize = "--disk-cache-size=";
constexpr std::string_view kLowEndDevice = "--enable-low-end-device-mode";

std::optional<uint64_t> parse_size(std::string_view text) {
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

WebviewOptions map_webview_arguments(std::string_view args) {
  WebviewOptions options;
  while (!args.empty()) {
    const size_t start = args.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    args.remove_prefix(start);
    const size_t end = args.find(' ');
    const std::string_view arg = args.substr(0, end);
    args = end == std::string_view::npos ? std::string_view() : args.substr(end);

    if (arg == kLowEndDevice) {
      options.low_end_device = true;
    } else if (arg.starts_with(kDiskCacheSize)) {
      const std::optional<uint64_t> size = parse_size(arg.substr(kDiskCacheSize.size()));
      if (size) {
        options.disk_cache_limit = size;
      } else {
        options.unmapped.emplace_back(arg);
      }
    } else {
      options.unmapped.emplace_back(arg);
    }
  }
  return options;
}

}  // namespace quillory

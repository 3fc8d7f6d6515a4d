// The window's webview arguments (switches of the Windows webview engine) read for WebKitGTK:
// what has a counterpart becomes a setting, the rest is kept by name so the shell can say
// what it could not map.
//
//   --disk-cache-size=N           disk cache limit: WebKitGTK has no size setting; its
//                                 document-viewer cache model keeps no disk cache at all
//   --enable-low-end-device-mode  WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER (smallest caches)
//   --disable-features=...        the engine's own feature switches: no counterpart
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillory {

struct WebviewOptions {
  std::optional<uint64_t> disk_cache_limit;  // bytes
  bool low_end_device = false;
  std::vector<std::string> unmapped;  // switches with no WebKitGTK counterpart, as given
};

// Splits at blanks; a switch it does not know, or one whose value does not parse, is unmapped.
WebviewOptions map_webview_arguments(std::string_view args);

}  // namespace quillory

// SchemeResponse: the answer to one request of a custom URI scheme, the one type in which the
// backend's scheme server (app/server) answers and the shell (ui/webview) hands answers to the
// webview: a status, the headers in sending order and the body.
//
// Thread safety: a plain value.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillory {

struct SchemeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in sending order
  std::string body;

  // The value of the first header of that name (compared exactly), or none.
  std::optional<std::string> header(std::string_view name) const;
};

// Receives the response of one request and delivers it to the webview.
using SchemeResponder = std::function<void(SchemeResponse)>;

}  // namespace quillory

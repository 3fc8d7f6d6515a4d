#include "app/core/scheme_response.h"

namespace quillory {

std::optional<std::string> SchemeResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

}  // namespace quillory

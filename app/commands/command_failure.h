// The answer of a command that could not do what the page asked (adding a group, adding a
// dictionary to a group, an advanced search): {error: <message>, ok: false}, as every such
// command answers it.
//
// Thread safety: a pure function.
#pragma once

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace quillory {

inline nlohmann::json command_failure(std::string message) {
  return nlohmann::json{{"error", std::move(message)}, {"ok", false}};
}

}  // namespace quillory

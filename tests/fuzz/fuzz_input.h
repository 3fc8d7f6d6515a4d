// How a fuzz input carries a dictionary and, optionally, its resource file.
#pragma once

#include <optional>
#include <string_view>

namespace fuzzing {

inline constexpr std::string_view kMddMarker = "\n--QUILLORY-MDD--\n";

struct FuzzInput {
  std::string_view mdx;
  std::optional<std::string_view> mdd;
};

inline FuzzInput split_input(std::string_view input) {
  const size_t at = input.find(kMddMarker);
  if (at == std::string_view::npos) return {input, std::nullopt};
  return {input.substr(0, at), input.substr(at + kMddMarker.size())};
}

}  // namespace fuzzing

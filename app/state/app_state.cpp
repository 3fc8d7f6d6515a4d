#include "app/state/app_state.h"

#include <charconv>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/text/utf8.h"

namespace quillory {
namespace {

// Appends text as a JSON string, byte for byte as the bridge's writer (nlohmann's compact dump)
// writes it. Well-formed UTF-8 with no quote, backslash or control character goes between quotes
// as it is, which is nearly every headword, id and name; any other text is left to the library
// (its escapes, U+FFFD for malformed bytes).
void append_json_string(std::string& out, std::string_view text) {
  bool plain = true;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == '"' || b == '\\') {
      plain = false;
      break;
    }
  }
  if (plain && text::is_valid_utf8(text)) {
    out += '"';
    out += text;
    out += '"';
    return;
  }
  out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void append_result_json(std::string& out, const SearchResult& result) {
  out += "{\"key\":";
  append_json_string(out, result.key);
  out += ",\"sources\":[";
  for (size_t i = 0; i < result.sources.size(); ++i) {
    const ResultSource& source = result.sources[i];
    if (i > 0) out += ',';
    out += "{\"dict_id\":";
    append_json_string(out, source.dict_id);
    out += ",\"dict_name\":";
    append_json_string(out, source.dict_name);
    out += ",\"idx\":";
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, source.idx).ptr;
    out.append(digits, end);
    out += '}';
  }
  out += "]}";
}

}  // namespace

void to_json(nlohmann::json& j, const PendingError& error) {
  j = nlohmann::json::array({error.title, error.message, error.level});
}

void append_results_json(std::string& out, std::span<const SearchResult> results) {
  out += '[';
  for (size_t i = 0; i < results.size(); ++i) {
    if (i > 0) out += ',';
    append_result_json(out, results[i]);
  }
  out += ']';
}

std::string results_json(std::span<const SearchResult> results) {
  std::string out;
  append_results_json(out, results);
  return out;
}

AppState::AppState(std::filesystem::path base_dir_in, AppConfig config_in, VariantTable variants_in,
                   std::filesystem::path log_path_in)
    : base_dir(std::move(base_dir_in)),
      config(std::move(config_in)),
      variants(std::move(variants_in)),
      log_path(std::move(log_path_in)) {}

}  // namespace quillory

#include "app/state/app_state.h"

#include <nlohmann/json.hpp>

namespace quillory {

void to_json(nlohmann::json& j, const PendingError& error) {
  j = nlohmann::json::array({error.title, error.message, error.level});
}

void to_json(nlohmann::json& j, const ResultSource& source) {
  j = nlohmann::json{{"dict_id", source.dict_id}, {"dict_name", source.dict_name}, {"idx", source.idx}};
}

void to_json(nlohmann::json& j, const SearchResult& result) {
  j = nlohmann::json{{"key", result.key}, {"sources", result.sources}};
}

AppState::AppState(std::filesystem::path base_dir_in, AppConfig config_in, VariantTable variants_in,
                   std::filesystem::path log_path_in)
    : base_dir(std::move(base_dir_in)),
      config(std::move(config_in)),
      variants(std::move(variants_in)),
      log_path(std::move(log_path_in)) {}

}  // namespace quillory

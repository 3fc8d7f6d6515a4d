#include "app/main/startup.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "app/base/text_result.h"
#include "app/core/config.h"
#include "app/core/log.h"
#include "platform/os/files.h"
#include "platform/os/paths.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;

// A parsed configuration always has a group, and its current group is one of them.
void repair_config(AppConfig& config) {
  if (config.groups.empty()) config.groups.insert_or_assign(kDefaultGroupName, {});
  if (config.current_group.empty() || !config.groups.contains(config.current_group))
    config.current_group = config.groups.front().first;
}

// Removes every id whose file or folder is gone from all_dicts, the groups and excluded, and
// queues one error counting the removed all_dicts entries.
void remove_missing_dictionaries(AppState& state) {
  std::map<std::string, bool> exists;  // one check per id, so all lists agree
  auto missing = [&exists](const std::string& id) {
    auto [it, inserted] = exists.try_emplace(id, false);
    if (inserted) it->second = os::path_exists(id);
    return !it->second;
  };
  auto config = state.config.lock();
  size_t before = config->all_dicts.size();
  std::erase_if(config->all_dicts, [&](const DictMeta& meta) { return missing(meta.id); });
  size_t removed = before - config->all_dicts.size();
  for (auto& [name, ids] : config->groups) std::erase_if(ids, missing);
  std::erase_if(config->excluded, missing);
  if (removed > 0) {
    // Queued with the configuration still locked: config, then log, then the queue.
    push_pending_error(state, "词典文件失效",
                       "已清理 " + std::to_string(removed) + " 条不存在的词典路径（文件可能被移动或重命名）");
  }
}

}  // namespace

fs::path executable_base_dir() {
  std::optional<fs::path> dir = os::executable_dir();
  return dir ? *dir : fs::path(".");
}

std::shared_ptr<AppState> start_app_state(const fs::path& base_dir) {
  fs::path log_path = base_dir / kLogFileName;
  (void)os::write_file(log_path, "");  // an unwritable log only loses its lines

  fs::path config_path = base_dir / kConfigFileName;
  fs::path legacy_path = base_dir / kLegacyConfigFileName;
  bool legacy_only = !os::path_exists(config_path.native()) && os::path_exists(legacy_path.native());

  // Any failure to read the current file falls back to the older one.
  AppConfig config = default_config();
  std::optional<std::string> config_error;
  std::string bytes;
  if (os::read_file(config_path, &bytes) == 0 || os::read_file(legacy_path, &bytes) == 0) {
    TextResult<AppConfig> parsed = parse_app_config(bytes);
    if (parsed.has_value()) {
      config = std::move(parsed).value();
      repair_config(config);
    } else {
      config_error = "dict_groups.json 解析失败：" + parsed.error() + "（已改用默认配置）";
    }
  }

  fs::path variants_path = base_dir / kVariantsFileName;
  VariantTable variants;
  std::optional<std::string> variant_error;
  if (os::read_file(variants_path, &bytes) == 0) {
    TextResult<VariantTable> parsed = parse_variant_table(bytes);
    if (parsed.has_value()) {
      variants = std::move(parsed).value();
    } else {
      variant_error = "variants.json 解析失败：" + parsed.error() + "（异体字功能不可用）";
    }
  }

  auto state = std::make_shared<AppState>(base_dir, std::move(config), std::move(variants), log_path);

  std::string start_line;
  {
    auto table = state->variants.read();
    auto current = state->config.lock();
    start_line = "Quillory 启动 | base_dir=" + base_dir.string() +
                 " | variants=" + std::to_string(table->size()) +
                 " | dicts=" + std::to_string(current->all_dicts.size());
  }
  append_log(*state, start_line);
  if (legacy_only)
    append_log(*state, "检测到旧版 quillory.json，已沿用其配置；后续统一写入 dict_groups.json");
  if (!os::path_exists(variants_path.native()))
    append_log(*state, "提示：exe 旁未找到 variants.json，异体字功能不可用");
  if (!os::path_exists((base_dir / kCustomCssFileName).native()))
    append_log(*state, "提示：exe 旁未找到 custom.css，使用内置兜底样式");

  if (config_error) push_pending_error(*state, "配置文件读取失败", *config_error);
  if (variant_error) push_pending_error(*state, "异体字表读取失败", *variant_error);

  remove_missing_dictionaries(*state);
  // Always rewritten, so the older file is left behind from now on.
  save_config(*state);
  return state;
}

}  // namespace quillory

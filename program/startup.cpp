#include "program/startup.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "app/base/text_result.h"
#include "app/config/config_copies.h"
#include "app/config/config_file.h"
#include "app/core/config_store.h"
#include "app/core/log.h"
#include "app/dict/reader_cache.h"
#include "platform/os/clock.h"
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

struct CleanUp {
  size_t dicts_removed = 0;  // entries of all_dicts
  bool anything_removed = false;  // group and excluded ids included
};

// Removes every id whose file or folder is gone from all_dicts, the groups and excluded.
CleanUp remove_missing_dictionaries(AppState& state) {
  std::map<std::string, bool> exists;  // one check per id, so all lists agree
  auto missing = [&exists](const std::string& id) {
    auto [it, inserted] = exists.try_emplace(id, false);
    if (inserted) it->second = os::path_exists(id);
    return !it->second;
  };
  auto config = state.config.lock();
  CleanUp result;
  size_t before = config->all_dicts.size();
  std::erase_if(config->all_dicts, [&](const DictMeta& meta) { return missing(meta.id); });
  result.dicts_removed = before - config->all_dicts.size();
  size_t ids_removed = 0;
  for (auto& [name, ids] : config->groups) ids_removed += std::erase_if(ids, missing);
  ids_removed += std::erase_if(config->excluded, missing);
  result.anything_removed = result.dicts_removed > 0 || ids_removed > 0;
  return result;
}

// What a dict_groups.json that is no regular file is, in the user's words; nullopt for a
// regular file or nothing.
std::optional<std::string> odd_file_kind(const fs::path& path) {
  switch (os::file_kind(path)) {
    case os::FileKind::kDirectory: return "文件夹";
    case os::FileKind::kFifo: return "命名管道";
    case os::FileKind::kSocket: return "套接字";
    case os::FileKind::kDevice: return "设备文件";
    default: return std::nullopt;
  }
}

// Keeps the bytes start-up is about to replace; the note the pending error ends with. A copy
// that cannot be written leaves the file as it is (*keep_file).
std::string keep_copy_of(AppState& state, std::string_view bytes, uint64_t now, bool* keep_file) {
  TextResult<fs::path> copy = keep_config_copy(state.base_dir, bytes, now);
  if (!copy.has_value()) {
    *keep_file = true;
    return "；备份原文件失败（" + copy.error() + "），启动时未改写它";
  }
  append_log(state, "dict_groups.json 的原内容已备份为 " + copy->string());
  return "；原文件已备份为 " + copy->string();
}

// Reads the whole file into *bytes when it can be read: start-up takes a file of the user's that
// cannot be read for one that is not there.
bool read_whole_file(const fs::path& path, std::string* bytes) {
  os::OsResult<std::string> read = os::read_file(path);
  if (!read) return false;
  *bytes = std::move(read).value();
  return true;
}

// The log of this run, emptied; its path.
fs::path empty_log(const os::DataFolders& folders) {
  fs::path log_path = folders.state / kLogFileName;
  // Emptied for this run. A log that cannot be written only loses its lines: each one still
  // goes to standard error.
  (void)os::write_file(log_path, "");
  return log_path;
}

// What start-up read of the configuration, and from where.
struct ConfigRead {
  AppConfig config = default_config();
  std::optional<std::string> error;  // why the file read did not parse
  std::string bytes;  // the file read, for a dated copy before it is replaced
  bool from_current_file = false;  // dict_groups.json, not the older quillory.json
  bool parsed = false;
  bool legacy_only = false;  // only the older file is there
  std::optional<std::string> odd_kind;  // dict_groups.json is no regular file, and what it is
  std::optional<TextResult<fs::path>> moved_aside;  // where the odd file went, with odd_kind
  uint64_t now = 0;  // the stamp of the copies' names
};

// A folder, a FIFO or a device in the file's place is not read (a FIFO could block for good)
// and is moved out of the way so that the configuration can be saved again; nothing of it is
// lost.
void move_odd_file_aside(const fs::path& base_dir, const fs::path& config_path, ConfigRead& read) {
  read.odd_kind = odd_file_kind(config_path);
  if (read.odd_kind) read.moved_aside = move_config_aside(base_dir, read.now);
}

// Reads dict_groups.json, or quillory.json when that cannot be read (any failure falls back
// to the older file), parsed and repaired; the default configuration when neither parses.
ConfigRead read_config(const fs::path& base_dir) {
  ConfigRead read;
  fs::path config_path = base_dir / kConfigFileName;
  fs::path legacy_path = base_dir / kLegacyConfigFileName;
  read.legacy_only = !os::path_exists(config_path.native()) && os::path_exists(legacy_path.native());
  read.now = os::precise_system_ticks();
  move_odd_file_aside(base_dir, config_path, read);

  read.from_current_file = !read.odd_kind && read_whole_file(config_path, &read.bytes);
  if (read.from_current_file || read_whole_file(legacy_path, &read.bytes)) {
    TextResult<AppConfig> parsed = parse_app_config(read.bytes);
    if (parsed.has_value()) {
      read.config = std::move(parsed).value();
      repair_config(read.config);
      read.parsed = true;
    } else {
      read.error = "dict_groups.json 解析失败：" + parsed.error() + "（已改用默认配置）";
    }
  }
  return read;
}

struct VariantsRead {
  VariantTable table;
  std::optional<std::string> error;  // why the file did not parse
};

// variants.json, empty when it cannot be read or does not parse.
VariantsRead read_variants(const fs::path& variants_path) {
  VariantsRead read;
  std::string bytes;
  if (read_whole_file(variants_path, &bytes)) {
    TextResult<VariantTable> parsed = parse_variant_table(bytes);
    if (parsed.has_value()) {
      read.table = std::move(parsed).value();
    } else {
      read.error = "variants.json 解析失败：" + parsed.error() + "（异体字功能不可用）";
    }
  }
  return read;
}

// The start line, what start-up cleaned and found, and the hints for the files it did not find.
void log_start(AppState& state, const os::DataFolders& folders, size_t stale_files, bool legacy_only) {
  const fs::path& base_dir = folders.config;
  std::string start_line;
  {
    auto table = state.variants.read();
    auto current = state.config.lock();
    start_line = "Quillory 启动 | base_dir=" + base_dir.string() +
                 " | variants=" + std::to_string(table->size()) +
                 " | dicts=" + std::to_string(current->all_dicts.size());
  }
  append_log(state, start_line);
  if (stale_files > 0)
    append_log(state, "已删除中断的保存留下的 " + std::to_string(stale_files) + " 个临时文件");
  if (legacy_only)
    append_log(state, "检测到旧版 quillory.json，已沿用其配置；后续统一写入 dict_groups.json");
  // The hints say where the files are looked for.
  const std::string where = folders.portable ? "exe 旁" : base_dir.string() + " 中";
  if (!os::path_exists((base_dir / kVariantsFileName).native()))
    append_log(state, "提示：" + where + "未找到 variants.json，异体字功能不可用");
  if (!os::path_exists((base_dir / kCustomCssFileName).native()))
    append_log(state, "提示：" + where + "未找到 custom.css，使用内置兜底样式");
}

// There is nowhere to save: the user learns so now rather than from every save's failure.
void queue_folder_error(AppState& state, const os::DataFolders& folders, const os::MadeDataFolders& made,
                        bool* keep_file) {
  if (made.config) return;
  std::string message = "无法创建文件夹 " + folders.config.string() + "（" + made.config.error().text() + "）";
  if (!made.state) {
    message += "和 " + folders.state.string() + "（" + made.state.error().text() +
               "），已改用默认配置；本次运行不会保存任何内容（配置不会写入，日志只输出到终端）";
  } else {
    message += "，已改用默认配置；本次运行的配置更改不会保存";
  }
  push_pending_error(state, "无法创建配置文件夹", message);
  *keep_file = true;
}

// The odd file in dict_groups.json's place, and a file that did not parse (kept as a copy).
void queue_config_errors(AppState& state, ConfigRead& read, bool* keep_file) {
  if (read.odd_kind) {
    std::string message = "dict_groups.json 不是普通文件（" + *read.odd_kind + "），未读取";
    if (read.moved_aside->has_value()) {
      message += "；已将它改名为 " + (*read.moved_aside)->string();
    } else {
      message += "，也无法将它移开（" + read.moved_aside->error() + "），配置不会保存";
      *keep_file = true;
    }
    message += read.parsed ? "（已改用 quillory.json 的配置）" : "（已改用默认配置）";
    push_pending_error(state, "配置文件读取失败", message);
  }
  if (read.error) {
    if (read.from_current_file) *read.error += keep_copy_of(state, read.bytes, read.now, keep_file);
    push_pending_error(state, "配置文件读取失败", *read.error);
  }
}

// Drops the dictionaries whose files are gone. A drive that is not mounted makes its
// dictionaries look gone: the file as it was is kept.
void clean_up_dictionaries(AppState& state, const ConfigRead& read, bool* keep_file) {
  const CleanUp clean_up = remove_missing_dictionaries(state);
  std::string copy_note;
  if (clean_up.anything_removed && read.from_current_file && !read.error)
    copy_note = keep_copy_of(state, read.bytes, read.now, keep_file);
  if (clean_up.dicts_removed > 0) {
    push_pending_error(state, "词典文件失效",
                       "已清理 " + std::to_string(clean_up.dicts_removed) +
                           " 条不存在的词典路径（文件可能被移动或重命名）" + copy_note);
  }
}

}  // namespace

fs::path executable_base_dir() {
  std::optional<fs::path> dir = os::executable_dir();
  return dir ? *dir : fs::path(".");
}

os::DataFolders user_data_folders() {
  static constexpr std::string_view kPortableFiles[] = {kConfigFileName, kLegacyConfigFileName, kVariantsFileName,
                                                        kCustomCssFileName};
  return os::choose_data_folders(executable_base_dir(), "quillory", kPortableFiles);
}

std::shared_ptr<AppState> start_app_state(const fs::path& base_dir) {
  return start_app_state(os::DataFolders::beside(base_dir));
}

std::shared_ptr<AppState> start_app_state(const os::DataFolders& folders) {
  const fs::path& base_dir = folders.config;
  // A log folder that cannot be made leaves the log to standard error.
  const os::MadeDataFolders made = folders.portable ? os::MadeDataFolders{} : os::make_data_folders(folders);
  const fs::path log_path = empty_log(folders);
  // What saves of a killed run left behind, each as large as the configuration.
  const size_t stale_files = os::remove_stale_temporary_files(base_dir, kConfigFileName);
  ConfigRead config = read_config(base_dir);
  VariantsRead variants = read_variants(base_dir / kVariantsFileName);

  auto state = std::make_shared<AppState>(base_dir, std::move(config.config), std::move(variants.table), log_path);
  log_start(*state, folders, stale_files, config.legacy_only);
  set_unreadable_resource_reporter([weak = std::weak_ptr<AppState>(state)](const std::string& line) {
    if (const std::shared_ptr<AppState> alive = weak.lock()) append_log(*alive, line);
  });

  // Start-up replaces dict_groups.json below; it keeps it instead where doing so could lose it.
  bool keep_file = false;
  queue_folder_error(*state, folders, made, &keep_file);
  queue_config_errors(*state, config, &keep_file);
  if (variants.error) push_pending_error(*state, "异体字表读取失败", *variants.error);
  clean_up_dictionaries(*state, config, &keep_file);
  // Always rewritten, so the older file is left behind from now on.
  if (!keep_file) save_config(*state);
  return state;
}

}  // namespace quillory

#include "app/commands/dict_import.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

#include "app/base/printable_text.h"
#include "app/commands/page_updates.h"
#include "app/core/config_store.h"
#include "app/core/detached_thread.h"
#include "app/core/log.h"
#include "app/dict/reader_cache.h"
#include "mdx/utils/url_utils.h"
#include "mdx/utils/utils.h"
#include "platform/os/files.h"
#include "platform/os/folder_listing.h"
#include "platform/os/paths.h"
#include "platform/text/utf8.h"

namespace quillory {
namespace {

constexpr char kImportFailedTitle[] = "导入词典失败";
constexpr char kNotUtf8Reason[] =
    "：文件名不是 UTF-8 编码，dict_groups.json（UTF-8 文本）无法原样记下这个路径；请把文件改用 UTF-8 的名字后再导入";

// An absolute path as the file system spells it; a relative one is joined to the working folder.
std::string absolute_bytes(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  const std::optional<std::filesystem::path> current = os::current_dir();
  return current ? (*current / path).native() : path;
}

bool has_mdx_extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return false;
  return mdx::ascii_iequals(name.substr(dot + 1), "mdx");
}

bool ends_with_mdx(std::string_view path) {
  return path.size() >= 4 && mdx::ascii_iequals(path.substr(path.size() - 4), ".mdx");
}

// folder is bytes as the file system spells them; `inside` holds the folders being listed
// above it, so a link back to one of them is not followed round again.
void scan_folder(const std::string& folder, std::vector<std::string>& list, int depth,
                 std::vector<os::FolderId>& inside) {
  if (depth > kMaxScanDepth) return;
  os::OsResult<os::FolderListing> listing = os::FolderListing::open(folder);
  if (!listing) return;
  const os::OsResult<os::FolderId> id = listing->id();
  if (!id || std::find(inside.begin(), inside.end(), *id) != inside.end()) return;
  inside.push_back(*id);
  const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
  while (const std::optional<std::string_view> name = listing->next()) {
    const std::string path = prefix + std::string(*name);
    // Links are followed; an entry whose kind cannot be told is taken for a file.
    if (os::file_kind(path) == os::FileKind::kDirectory) {
      scan_folder(path, list, depth + 1, inside);
    } else if (has_mdx_extension(*name)) {
      list.push_back(path);
    }
  }
  inside.pop_back();
}

void start_import(const std::shared_ptr<AppState>& state, const std::shared_ptr<AppHandle>& app,
                  std::vector<std::string> paths) {
  start_detached_thread(*state, "导入",
                        [state, app, paths = std::move(paths)] { import_thread(state, app, paths); });
}

void append_unique(std::vector<std::string>& ids, const std::string& id) {
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

// Records an opened dictionary in the configuration.
void record_import(AppConfig& config, const LoadedDict& loaded) {
  const bool known = std::any_of(config.all_dicts.begin(), config.all_dicts.end(),
                                 [&](const DictMeta& meta) { return meta.id == loaded.id; });
  if (!known) config.all_dicts.push_back(DictMeta{loaded.id, loaded.name});
  std::vector<std::string>* group = config.groups.find(config.current_group);
  if (group == nullptr) group = &config.groups.insert_or_assign(config.current_group, {});
  append_unique(*group, loaded.id);
  std::erase(config.excluded, loaded.id);
}

}  // namespace

void open_file(const std::shared_ptr<AppState>& state, const std::shared_ptr<AppHandle>& app) {
  // The handle keeps the request until the dialog closes, which may be never: the request
  // keeps neither the handle (its own owner) nor the state alive.
  std::weak_ptr<AppHandle> weak_app = app;
  std::weak_ptr<AppState> weak_state = state;
  app->pick_files(FileDialogFilter{kMdxFilterName, {"mdx"}},
                  [weak_app, weak_state](std::vector<std::string> picked) {
                    std::shared_ptr<AppHandle> app = weak_app.lock();
                    std::shared_ptr<AppState> state = weak_state.lock();
                    if (app && state) on_files_picked(state, app, picked);
                  });
}

void open_folder(const std::shared_ptr<AppState>& state, const std::shared_ptr<AppHandle>& app) {
  std::weak_ptr<AppHandle> weak_app = app;
  std::weak_ptr<AppState> weak_state = state;
  app->pick_folder([weak_app, weak_state](std::string picked) {
    std::shared_ptr<AppHandle> app = weak_app.lock();
    std::shared_ptr<AppState> state = weak_state.lock();
    if (app && state) on_folder_picked(state, app, picked);
  });
}

void on_files_picked(const std::shared_ptr<AppState>& state, const std::shared_ptr<AppHandle>& app,
                     const std::vector<std::string>& picked) {
  std::vector<std::string> paths;
  paths.reserve(picked.size());
  for (const std::string& path : picked) paths.push_back(file_path_to_string(path));
  start_import(state, app, std::move(paths));
}

void on_folder_picked(const std::shared_ptr<AppState>& state, const std::shared_ptr<AppHandle>& app,
                      std::string_view picked) {
  std::vector<std::string> paths;
  scan_mdx_files(file_path_to_string(picked), paths, 0);
  start_import(state, app, std::move(paths));
}

std::string file_path_to_string(std::string_view picked) {
  if (picked.empty() || picked.front() == '/') return std::string(picked);
  mdx::Result<mdx::Url> url = mdx::Url::parse(picked);
  if (!url.has_value()) return std::string(picked);
  if (url->scheme() != "file" || !url->host().empty()) return url->to_string();
  const std::string path = mdx::percent_decode(url->path());
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
    return url->to_string();
  }
  return path;
}

void scan_mdx_files(const std::string& folder, std::vector<std::string>& list, int depth) {
  std::vector<os::FolderId> inside;
  scan_folder(folder, list, depth, inside);
}

void import_thread(const std::shared_ptr<AppState>& state, const std::shared_ptr<AppHandle>& app,
                   const std::vector<std::string>& paths) {
  import_dicts(*state, *app, paths);
}

void import_dicts(AppState& state, AppHandle& app, const std::vector<std::string>& paths) {
  uint64_t skipped = 0;
  uint64_t imported = 0;
  for (const std::string& path : paths) {
    const std::string file = absolute_bytes(path);
    if (!ends_with_mdx(file) || !os::path_exists(file)) {
      ++skipped;
      continue;
    }
    if (!text::is_valid_utf8(file)) {
      push_pending_error(state, kImportFailedTitle, printable_text(file) + kNotUtf8Reason);
      continue;
    }
    TextResult<LoadedDict> loaded = load_dictionary(state, os::absolute_path(file));
    if (!loaded.has_value()) {
      push_pending_error(state, kImportFailedTitle, loaded.error());
      continue;
    }
    record_import(*state.config.lock(), *loaded);
    append_log(state, "导入词典: " + loaded->name + " (" + std::to_string(loaded->entry_count) + " 条)");
    ++imported;
  }
  if (skipped > 0) {
    push_pending_error(state, "部分文件未导入",
                       std::to_string(skipped) + " 个文件不是 .mdx 或已不存在，已跳过");
  }
  if (imported > 0) {
    save_config(state);
    update_ui(state, app);
    render_group_view(state, app);
  }
}

}  // namespace quillory

// Importing dictionaries: the open-file and folder dialogs, the folder scan, and the import
// thread that opens each picked dictionary and records it in the configuration (all_dicts, the
// current group, excluded), then saves it once and brings the page up to date.
//
// Import paths are the file system's bytes. A dictionary's id is its path, kept in
// dict_groups.json, a UTF-8 JSON text, which cannot hold a name that is not UTF-8 as it stands:
// such a dictionary is refused ("导入词典失败"), its name spelled out readably with the reason,
// rather than kept under a name that leads nowhere.
//
// The folder scan follows symbolic links, as a user who links a dictionary folder into another
// expects, down to kMaxScanDepth folder levels. A link back to a folder that the scan is
// already inside (a loop) is not entered again, so one file is not found under several names.
//
// Thread safety: open_file and open_folder run on the main thread and return before the
// dialog closes. The dialog callbacks (on_files_picked, on_folder_picked, the folder scan) run
// on the dialog service's thread, and each choice imports on a detached thread of its own, so
// two imports may run at once. import_dicts holds the config lock only for the list updates of
// one dictionary and must not be called with it (or the thread's reader cache) in use.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/app_handle.h"
#include "app/state/app_state.h"

namespace quillory {

// The open-file dialog's one filter.
inline constexpr char kMdxFilterName[] = "MDict 词典";
// Files are collected down to this many folder levels below the picked folder.
inline constexpr int kMaxScanDepth = 3;

// Shows the multi-file dialog for .mdx files; picked files are imported later. The dialog
// request holds the handle and the state only weakly (the handle keeps the request, and a
// dialog may never be answered): an answer that comes once either has gone imports nothing.
void open_file(const std::shared_ptr<AppState>& state, const std::shared_ptr<AppHandle>& app);

// Shows the folder dialog; the .mdx files below the picked folder are imported later. The
// request holds the handle and the state as weakly as open_file's.
void open_folder(const std::shared_ptr<AppState>& state, const std::shared_ptr<AppHandle>& app);

// The dialog's answers: the picked paths (local paths or file URLs), converted in dialog
// order, or the .mdx files below the picked folder, are imported on a new thread.
void on_files_picked(const std::shared_ptr<AppState>& state, const std::shared_ptr<AppHandle>& app,
                     const std::vector<std::string>& picked);
void on_folder_picked(const std::shared_ptr<AppState>& state, const std::shared_ptr<AppHandle>& app,
                      std::string_view picked);

// A dialog's path for the import: a local path as it is; a file URL of this machine as its
// path's bytes; any other URL (another host, another scheme, a path holding NUL) as the URL's
// own text.
std::string file_path_to_string(std::string_view picked);

// Appends the .mdx files (by the last extension, in any ASCII case; a name whose only '.' is
// its first character has none) found in the folder and, at once where each subfolder is
// listed, in its subfolders, as long as depth is at most kMaxScanDepth. Entries come in the
// order the file system lists them. A folder that cannot be listed adds nothing.
void scan_mdx_files(const std::string& folder, std::vector<std::string>& list, int depth);

// Runs import_dicts; the body of an import's thread.
void import_thread(const std::shared_ptr<AppState>& state, const std::shared_ptr<AppHandle>& app,
                   const std::vector<std::string>& paths);

// Imports each path in order: a path that does not end in ".mdx" (ASCII case ignored) or at
// which nothing exists is skipped (counted, reported once at the end as "部分文件未导入");
// one that is not UTF-8 or fails to open is reported at once ("导入词典失败"); each opened one is recorded in
// all_dicts (once; an existing entry keeps its name), appended to the current group (created
// at the end when missing) and taken out of excluded, and logged. When anything was imported,
// saves the configuration, then sends updateUI and renderGroupView.
void import_dicts(AppState& state, AppHandle& app, const std::vector<std::string>& paths);

}  // namespace quillory

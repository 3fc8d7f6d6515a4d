// The commands of the group manager and the dictionary list: what each changes in the
// configuration, what it saves, which page updates it sends, what it answers and which errors
// it queues. The dispatcher (command_dispatcher.h) decodes their arguments and sends their
// answers.
//
// Every command that changes the configuration does so under the config lock and then, with
// the lock released, saves the whole file and updates the page: "save and show the group view"
// is save_config, then render_group_view; "save and show everything" is save_config,
// update_ui, then render_group_view. A failed save queues its own error and changes no answer.
// Dictionary ids received from the page are made absolute (os::absolute_path) before they are
// compared or stored.
//
// Thread safety: the commands run on the main thread, one at a time, and must be called with no
// lock of the state held; add_dict_to_group and reload_excluded_dict, which open a file, are run
// by the dispatcher on a thread of their own instead (the window must not wait on a disk), and
// open the dictionary on that thread's reader cache before they take the config lock; delete_group queues its error
// with the config lock held (config, then log, then pending errors). switch_group starts one
// detached thread, which holds the state until its work ends.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/core/app_handle.h"
#include "app/state/app_state.h"

namespace quillory {

// Makes `name` the current group as received (also when no group has that name), saves and
// shows everything, then starts switch_group_load_thread.
void switch_group(const std::shared_ptr<AppState>& state, AppHandle& app, const std::string& name);

// Loads every dictionary of the group current when it runs, in list order, on this thread's
// reader cache; a failure queues "切换分组时词典加载失败" with "<id>：<error>". Sends nothing.
void switch_group_load_thread(const std::shared_ptr<AppState>& state);

// Adds an empty group named `name` without its Unicode white space at both ends, at the end of
// the groups; the current group stays. Answers {name, ok: true}, or {error, ok: false} with
// "分组名称不能为空" (nothing left after trimming) or "分组已存在：<name>" (nothing changed then).
nlohmann::json add_group(AppState& state, AppHandle& app, std::string_view name);

// Removes the current group (nothing when it names none) and leaves no group current. When no
// group is left, the empty group "默认分组" is made and made current, and "分组已全部删除" is
// queued. Saves and shows everything.
void delete_group(AppState& state, AppHandle& app);

// Opens the dictionary (load_dictionary) and adds it to the current group, once, taking it out
// of the excluded list; when no group is current, the first group becomes current first.
// Answers {ok: true}, or {error, ok: false} with the loading error (also queued as
// "添加词典到分组失败" with "<id>：<error>"; nothing changed) or "请先新建一个分组" when there is no
// group at all. Saves and shows the group view (no updateUI, even when the current group
// changed).
nlohmann::json add_dict_to_group(AppState& state, AppHandle& app, std::string_view dict_id);

// Removes every occurrence of the id from the current group's list. Saves and shows the group
// view, also when nothing was removed.
void remove_dict_from_group(AppState& state, AppHandle& app, std::string_view dict_id);

// Removes the id from every group and adds it once to the excluded list. Open readers stay
// open. Saves and shows the group view.
void exclude_dict(AppState& state, AppHandle& app, std::string_view dict_id);

// Opens the dictionary again (a failure queues "恢复词典失败" with the error alone) and, in
// either case, takes the id out of the excluded list; it joins no group. Saves and shows the
// group view.
void reload_excluded_dict(AppState& state, AppHandle& app, std::string_view dict_id);

// Moves the first occurrence of the id inside the current group: "up" and "down" swap it with
// its neighbour (nothing past the ends), "top" and "bottom" take it to an end; any other action
// (compared byte for byte) moves nothing. Saves and shows the group view in every case.
void move_dict(AppState& state, AppHandle& app, std::string_view dict_id, std::string_view action);

// The dictionaries the advanced search may offer: [{id, name}] for each id of the current group
// whose path exists (a folder counts), in list order; the name from all_dicts (a later entry of
// the same id wins), else the display name.
nlohmann::json get_advanced_search_dicts(AppState& state);

}  // namespace quillory

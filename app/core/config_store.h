// The configuration AppState holds, as the commands keep it: saved whole to dict_groups.json
// (config_file.h writes the text) and read for the current group.
//
// Thread safety: save_config and group_dict_ids take the config lock themselves and must not
// be called with it held; save_config writes the file after releasing the lock. Saves run one
// at a time, each snapshotting the configuration when its turn comes, so the file left is
// complete and as new as the last save called.
#pragma once

#include <string>
#include <vector>

#include "app/state/app_state.h"

namespace quillory {

// Writes the current configuration to dict_groups.json in base_dir, replacing the file
// atomically. A failure leaves the old file whole and queues "保存配置失败".
void save_config(AppState& state);

// A copy of the current group's id list; empty when current_group names no group.
std::vector<std::string> group_dict_ids(AppState& state);

}  // namespace quillory

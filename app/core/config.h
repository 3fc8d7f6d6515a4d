// dict_groups.json: the configuration file in the user's folder, in both directions, and the
// operations on the configuration held by AppState. The older file name quillory.json holds the
// same format and is only ever read. variants.json goes through the same strict reader.
//
// Thread safety: the parsers and serialize_config are pure. save_config and group_dict_ids
// take the config lock themselves and must not be called with it held; save_config writes the
// file after releasing the lock. Saves run one at a time, each snapshotting the configuration
// when its turn comes, so the file left is complete and as new as the last save called.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/base/text_result.h"
#include "app/state/app_config.h"
#include "app/state/app_state.h"
#include "mdx/utils/result.h"

namespace quillory {

inline constexpr char kConfigFileName[] = "dict_groups.json";
inline constexpr char kLegacyConfigFileName[] = "quillory.json";
inline constexpr char kDefaultGroupName[] = "默认分组";

// No dictionaries, the one empty group "默认分组", which is current, nothing excluded.
AppConfig default_config();

// The file's text: pretty-printed with two blanks per level, keys in field order, empty arrays
// and objects as [] and {}, UTF-8 unescaped, no final line feed. Fails (with the JSON writer's
// text) only on texts that are not valid UTF-8.
TextResult<std::string> serialize_config(const AppConfig& config);

// Reads a configuration in object form (members in any order, unknown ones skipped, each at
// most once) or array form (up to four elements in field order); missing members are empty.
// DictMeta likewise takes {"id", "name"} or [id, name]. A leading UTF-8 byte-order mark is read
// as if absent. The error is the reader's description followed by " at line L column C" (from 1;
// C counts bytes, a byte-order mark's included; the place is the last byte read).
TextResult<AppConfig> parse_app_config(std::string_view bytes);

// Reads variants.json: one object of character -> array of variant strings; a repeated key
// keeps its last value. Errors as for parse_app_config.
TextResult<VariantTable> parse_variant_table(std::string_view bytes);

// Writes the current configuration to dict_groups.json in base_dir, replacing the file
// atomically. A failure leaves the old file whole and queues "保存配置失败".
void save_config(AppState& state);

// A copy of the current group's id list; empty when current_group names no group.
std::vector<std::string> group_dict_ids(AppState& state);

}  // namespace quillory

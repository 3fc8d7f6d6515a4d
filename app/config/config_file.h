// dict_groups.json, the configuration file in the user's folder, in both directions, and its
// default content. The older file name quillory.json holds the same format and is only ever
// read. variants.json goes through the same strict reader. Saving the configuration that
// AppState holds is app/core/config_store.h's.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "app/base/text_result.h"
#include "app/config/app_config.h"
#include "app/config/variant_table.h"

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

}  // namespace quillory

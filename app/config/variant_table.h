// The table of variant characters read from variants.json (config_file.h reads it); the
// headword and advanced searches widen a keyword by it. The live copy is `AppState::variants`.
//
// Thread safety: a plain value. The shared copy is only touched under its lock.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace quillory {

// Variant characters: one character (UTF-8) -> its variant strings.
using VariantTable = std::map<std::string, std::vector<std::string>>;

}  // namespace quillory

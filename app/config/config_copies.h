// Dated copies of dict_groups.json. Start-up keeps the file's bytes in one before it replaces a
// file whose content it could not keep whole (one that did not parse, one from which the clean-up
// removed dictionaries), so the user can get the library back; a dict_groups.json that is no
// file at all (a FIFO, a device) is moved to such a name instead of being read.
//
// Thread safety: for start-up, before any other thread of the program exists; the functions
// touch only the folder they are given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/base/text_result.h"

namespace quillory {

// How many copies stay: the newest ones, but that copies dated after the new one's second (a
// clock once set wrong) are the first to go.
inline constexpr size_t kKeptConfigCopies = 5;

// "dict_groups.json.<YYYYMMDD-hhmmss>.bak" from the UTC time of ticks; sequence 2, 3... gives
// "...-<n>.bak", for a second that has a copy already.
std::string config_copy_name(uint64_t ticks, int sequence);

// Writes bytes as a new dated copy in folder, atomically and never over an existing file, then
// removes copies until kKeptConfigCopies remain, the new one always among them: those dated
// after ticks first, furthest ahead first, then the oldest.
// Returns the copy's path, or the system's error text.
TextResult<std::filesystem::path> keep_config_copy(const std::filesystem::path& folder, std::string_view bytes,
                                                   uint64_t ticks);

// Renames folder/dict_groups.json to a free dated name. Returns the new path, or the error text.
TextResult<std::filesystem::path> move_config_aside(const std::filesystem::path& folder, uint64_t ticks);

}  // namespace quillory

// Where a program keeps its user's files on Linux. A portable copy keeps them beside its
// executable; any other copy (an installed one, a fresh build) keeps them in the freedesktop.org
// base directories (XDG): the configuration and the user's own files under
// $XDG_CONFIG_HOME/<program>, the log under $XDG_STATE_HOME/<program>.
//
// Thread safety: reads the environment and the password database; call it at start-up, before
// other threads could change the environment.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "platform/os/os_error.h"

namespace quillory::os {

struct DataFolders {
  std::filesystem::path config;  // the configuration and the user's own files
  std::filesystem::path state;   // the log
  bool portable = false;         // both are the executable's folder

  // Everything in one folder, as a portable copy keeps it.
  static DataFolders beside(const std::filesystem::path& folder) { return {folder, folder, true}; }

  bool operator==(const DataFolders&) const = default;
};

// $XDG_CONFIG_HOME or $XDG_STATE_HOME when set to an absolute path, else ~/.config or
// ~/.local/state (the home from $HOME when absolute, else the password database); nullopt when
// no home is known.
std::optional<std::filesystem::path> xdg_config_home();
std::optional<std::filesystem::path> xdg_state_home();

// Whether this process may create files in the folder, judged with its effective ids as the
// system would judge a write (so root may write in any folder of a writable file system).
bool folder_writable(const std::filesystem::path& folder);

// The executable's folder when it is writable and already holds one of `portable_files` (a
// portable copy); else the XDG folders joined with `program`. Without a home, the executable's
// folder after all.
DataFolders choose_data_folders(const std::filesystem::path& exe_folder, std::string_view program,
                                std::span<const std::string_view> portable_files);

// What became of making each folder.
struct MadeDataFolders {
  OsResult<void> config;
  OsResult<void> state;
};

// Makes both folders when missing, parents included, each new one readable by its owner only
// (mode 0700, as the XDG base directories ask). Each is made whatever became of the other, so
// the log keeps its folder when the configuration's cannot be made.
[[nodiscard]] MadeDataFolders make_data_folders(const DataFolders& folders);

}  // namespace quillory::os

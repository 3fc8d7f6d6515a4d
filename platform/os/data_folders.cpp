#include "platform/os/data_folders.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/os/files.h"

namespace quillory::os {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> absolute_from_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;  // unset, empty or relative: ignored
  return fs::path(value);
}

std::optional<fs::path> home_folder() {
  if (std::optional<fs::path> home = absolute_from_environment("HOME")) return home;
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return fs::path(found->pw_dir);
  return std::nullopt;
}

std::optional<fs::path> xdg_home(const char* variable, const fs::path& below_home) {
  if (std::optional<fs::path> set = absolute_from_environment(variable)) return set;
  std::optional<fs::path> home = home_folder();
  if (!home) return std::nullopt;
  return *home / below_home;
}

OsResult<void> make_folder(const fs::path& folder) {
  fs::path built;
  for (const fs::path& part : folder) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return Err(OsError{errno});
  }
  if (file_kind(folder) != FileKind::kDirectory) return Err(OsError{ENOTDIR});
  return {};
}

}  // namespace

std::optional<fs::path> xdg_config_home() { return xdg_home("XDG_CONFIG_HOME", ".config"); }

std::optional<fs::path> xdg_state_home() { return xdg_home("XDG_STATE_HOME", fs::path(".local") / "state"); }

bool folder_writable(const fs::path& folder) {
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0 &&
         file_kind(folder) == FileKind::kDirectory;
}

DataFolders choose_data_folders(const fs::path& exe_folder, std::string_view program,
                                std::span<const std::string_view> portable_files) {
  bool holds_files = false;
  for (std::string_view name : portable_files) {
    holds_files = holds_files || path_exists((exe_folder / name).native());
  }
  if (holds_files && folder_writable(exe_folder)) return DataFolders::beside(exe_folder);
  std::optional<fs::path> config = xdg_config_home();
  std::optional<fs::path> state = xdg_state_home();
  if (!config || !state) return DataFolders::beside(exe_folder);
  return DataFolders{*config / program, *state / program, false};
}

MadeDataFolders make_data_folders(const DataFolders& folders) {
  return MadeDataFolders{make_folder(folders.config), make_folder(folders.state)};
}

}  // namespace quillory::os

// Where the program is: the executable's path and folder, the temporary folder and the current
// folder.
//
// Thread safety: every function may be called from any thread. The current folder is a
// process-wide value; a thread that changes it races with readers.
#pragma once

#include <filesystem>
#include <optional>

namespace quillory::os {

// The running executable's path (the target of /proc/self/exe); nullopt when it cannot be read.
std::optional<std::filesystem::path> executable_path();

// The folder holding the executable; nullopt when its path is unknown or has no parent.
std::optional<std::filesystem::path> executable_dir();

// The folder for temporary files: $TMPDIR when it is set and absolute, else /tmp.
std::filesystem::path temp_dir();

// The current working folder; nullopt when it cannot be found (e.g. it was removed).
std::optional<std::filesystem::path> current_dir();

}  // namespace quillory::os

// The first half of the program's start: from the user's folders to a built and saved
// AppState. The caller then builds the shell around that state (dialog service, mdx scheme
// handler, command dispatcher, and the set-up step that starts the hotkey thread and the loading
// of the current group's dictionaries) and runs its event loop.
//
// Thread safety: start_app_state runs on the main thread before any other thread of the
// program exists; it is not meant to be called twice in one process for one folder.
#pragma once

#include <filesystem>
#include <memory>

#include "app/state/app_state.h"
#include "platform/os/data_folders.h"

namespace quillory {

inline constexpr char kVariantsFileName[] = "variants.json";
inline constexpr char kCustomCssFileName[] = "custom.css";

// The folder holding the executable, or "." when the executable's path is unknown or has no
// parent.
std::filesystem::path executable_base_dir();

// Where the user's files live: beside the executable when its folder is writable and already
// holds one of them (a portable copy: dict_groups.json, quillory.json, variants.json or
// custom.css); else $XDG_CONFIG_HOME/quillory for those and $XDG_STATE_HOME/quillory for the log
// (~/.config and ~/.local/state by default).
os::DataFolders user_data_folders();

// Makes the two folders of a copy that is not portable when missing, each on its own; empties
// quillory.log; removes the temporary files of saves that were killed; reads
// dict_groups.json (or, when that cannot be read, quillory.json), falling back to the default
// configuration, and repairs it; reads variants.json; builds the state; logs the start line and
// hints; queues the errors found; drops dictionaries whose files are gone; saves
// dict_groups.json. Nothing here stops the program: every failure becomes a default, a log line
// or a pending error.
// Nothing of the user's is lost on the way: before the save replaces a file that did not parse,
// or one the clean-up removed ids from, its bytes are kept as a dated copy that the error (or the
// log) names, and without a copy the file is not replaced; a dict_groups.json that is a folder, a
// FIFO, a socket or a device is never read (it could block) but moved aside under such a name.
// The files are those of folders.config (which becomes base_dir), the log that of folders.state.
// When the configuration's folder cannot be made, an error says that this run's changes will not
// be saved (nor the log, when its folder cannot be made either: it then goes to standard error
// only), and nothing is saved at start.
std::shared_ptr<AppState> start_app_state(const os::DataFolders& folders);

// Everything in base_dir, as in a portable copy.
std::shared_ptr<AppState> start_app_state(const std::filesystem::path& base_dir);

}  // namespace quillory

// Importing dictionaries: the open-file and folder dialogs, the folder scan, and the import
// thread that opens each picked dictionary and records it in the configuration.
//
// Thread safety: open_file and open_folder run on the main thread and return before the
// dialog closes; the dialog callbacks and the imports run on other threads.
#pragma once

#include <memory>

#include "app/main/app_handle.h"
#include "app/state/app_state.h"

namespace quillory {

// Shows the multi-file dialog for .mdx files; picked files are imported later.
void open_file(const std::shared_ptr<AppHandle>& app, const std::shared_ptr<AppState>& state);

// Shows the folder dialog; the .mdx files below the picked folder are imported later.
void open_folder(const std::shared_ptr<AppHandle>& app, const std::shared_ptr<AppState>& state);

}  // namespace quillory

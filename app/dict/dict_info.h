// The dictionary information: the header of one dictionary as an HTML fragment for the
// information dialog of the main page.
//
// Thread safety: show_dict_info runs on its own thread (one per request) and opens the
// dictionary through that thread's reader cache.
#pragma once

#include <memory>
#include <string>

#include "app/main/app_handle.h"
#include "app/state/app_state.h"

namespace quillory {

// Builds the information of the dictionary and sends showDictInfoModal(name, html).
void show_dict_info(const std::shared_ptr<AppHandle>& app, const std::string& dict_id,
                    const std::shared_ptr<AppState>& state);

}  // namespace quillory

// The dictionary-information command: builds the information of one dictionary on a thread of
// its own (app/dict/dict_info.h) and shows it in the page's dialog (showDictInfoModal).
//
// Thread safety: get_dict_info runs on the main thread and returns at once. dict_info_thread
// and show_dict_info run on that thread, whose reader cache must not be in use; they take the
// config lock and the pending-errors lock briefly, never both at once, and must not be called
// with either held. The thread holds the state and the handle until its work ends.
#pragma once

#include <memory>
#include <string>

#include "app/core/app_handle.h"
#include "app/state/app_state.h"

namespace quillory {

// Starts dict_info_thread with the id as received and answers at once.
void get_dict_info(const std::shared_ptr<AppState>& state, const std::shared_ptr<AppHandle>& app,
                   const std::string& dict_id);

// The thread of get_dict_info: show_dict_info.
void dict_info_thread(const std::shared_ptr<AppState>& state, const std::shared_ptr<AppHandle>& app,
                      const std::string& dict_id);

// Builds the information of the dictionary (the id made absolute) and sends
// showDictInfoModal(display name, html). When the dictionary cannot be opened, first queues
// "读取词典信息失败"; the dialog is shown in every case.
void show_dict_info(const std::shared_ptr<AppState>& state, const std::shared_ptr<AppHandle>& app,
                    const std::string& dict_id);

}  // namespace quillory

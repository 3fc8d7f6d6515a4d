// The command dispatcher: the one entry of the pages into the backend. The shell hands it
// every call of the main page (a command name and the JSON object of named arguments); it
// matches the name against the 22 commands, decodes the arguments by their lower-camel-case
// keys, runs the command and answers with one JSON value.
//
// Thread safety: dispatch_command runs on the GTK main thread, one call at a time, interleaved
// with the mdx scheme requests. Commands that start work (search, switch_group, get_dict_info,
// advanced_search, open_file, open_folder) answer before that work ends; the work reaches the
// page later through js_call events. add_dict_to_group and reload_excluded_dict answer later,
// through their LaterAnswer, once their thread has opened the dictionary and done the rest.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/base/text_result.h"
#include "app/core/app_handle.h"
#include "app/state/app_state.h"

namespace quillory {

// The answer to a handled call: the command's result, or the rejection of a missing or
// ill-typed argument (its text names the argument key and the command). Page calls the
// command makes are emitted before it returns.
using CommandAnswer = TextResult<nlohmann::json>;

// Where a command whose work runs on a thread of its own (add_dict_to_group,
// reload_excluded_dict: they open a file, which may be on a disk that does not answer) sends
// its answer when done, from that thread. Such a command's immediate answer is
// a discarded JSON value (answer_comes_later).
using LaterAnswer = std::function<void(CommandAnswer)>;

// The immediate answer of a command that answers through its LaterAnswer: a discarded JSON
// value, which no command answers otherwise.
inline bool answer_comes_later(const CommandAnswer& answer) { return answer.has_value() && answer->is_discarded(); }

// The answer, or none when `name` is none of the 22 commands (compared byte for byte): the
// shell then rejects the call with its own error naming the command. `args` should be a JSON
// object of which only the command's own keys are read; a command that has arguments rejects
// anything else as a payload that is not an argument object, one without arguments ignores it.
// An exception inside a command (memory running out) comes back as a rejection too.
std::optional<CommandAnswer> dispatch_command(const std::shared_ptr<AppState>& state,
                                              const std::shared_ptr<AppHandle>& app, std::string_view name,
                                              const nlohmann::json& args, LaterAnswer later = nullptr);

}  // namespace quillory

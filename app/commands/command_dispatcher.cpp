#include "app/commands/command_dispatcher.h"

#include <cstdint>
#include <iterator>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/commands/advanced_search_command.h"
#include "app/commands/dict_import.h"
#include "app/commands/dict_info_command.h"
#include "app/commands/entry_list.h"
#include "app/commands/group_commands.h"
#include "app/commands/page_updates.h"
#include "app/commands/pending_errors_command.h"
#include "app/commands/search_command.h"
#include "app/core/detached_thread.h"
#include "app/core/mdx_origins.h"
#include "app/lookup/global_lookup.h"

namespace quillory {
namespace {

using nlohmann::json;

// How a value the page sent is named in a rejection.
std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case json::value_t::string: return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "binary data";
  }
}

// Reads one call's arguments by key, in the order the command asks for them. Each getter gives
// the value or none; after the first none, rejection() says which key failed and why, and the
// command must not run.
class ArgReader {
 public:
  ArgReader(std::string_view command, const json& args) : command_(command), args_(args) {}

  std::optional<std::string> text(const char* key) {
    const json* value = member(key);
    if (value == nullptr) return std::nullopt;
    if (!value->is_string()) return invalid(key, *value, "a string");
    return value->get<std::string>();
  }

  std::optional<bool> boolean(const char* key) {
    const json* value = member(key);
    if (value == nullptr) return std::nullopt;
    if (!value->is_boolean()) return invalid(key, *value, "a boolean");
    return value->get<bool>();
  }

  // A non-negative integer below 2^64, written without fraction or exponent (the reader keeps
  // those as floating point, so 1.0 and 1e3 are refused too, as are larger integers).
  std::optional<uint64_t> index(const char* key) {
    const json* value = member(key);
    if (value == nullptr) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<uint64_t>();
    if (value->is_number_integer() && value->get<int64_t>() >= 0) {
      return static_cast<uint64_t>(value->get<int64_t>());
    }
    return invalid(key, *value, "a non-negative integer below 2^64");
  }

  std::optional<std::vector<std::string>> texts(const char* key) {
    const json* value = member(key);
    if (value == nullptr) return std::nullopt;
    if (!value->is_array()) return invalid(key, *value, "a sequence of strings");
    std::vector<std::string> list;
    list.reserve(value->size());
    for (const json& element : *value) {
      if (!element.is_string()) return invalid(key, element, "a string");
      list.push_back(element.get<std::string>());
    }
    return list;
  }

  // The rejection of the first argument that failed.
  CommandAnswer rejection() const { return Err(error_); }

 private:
  const json* member(const char* key) {
    if (!args_.is_object()) {
      fail(key, "the arguments are not a JSON object");
      return nullptr;
    }
    auto found = args_.find(key);
    if (found == args_.end()) {
      fail(key, "missing required key `" + std::string(key) + "`");
      return nullptr;
    }
    return &*found;
  }

  std::nullopt_t invalid(const char* key, const json& value, const char* expected) {
    fail(key, "invalid type: " + describe(value) + ", expected " + expected);
    return std::nullopt;
  }

  void fail(const char* key, const std::string& why) {
    error_ = "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + why;
  }

  std::string_view command_;
  const json& args_;
  std::string error_;
};

// What every command is handed; app and state are the shell's, checked before the command runs
// when its row says it needs them.
struct Call {
  ArgReader& args;
  const std::shared_ptr<AppHandle>& app;
  const std::shared_ptr<AppState>& state;
  const LaterAnswer& later;
};

using Run = CommandAnswer (*)(Call&);

enum Needs : unsigned { kNothing = 0, kApp = 1, kState = 2, kBoth = kApp | kState };

struct Command {
  std::string_view name;
  Needs needs;
  Run run;
};

const json kNull = nullptr;

// Runs a command's work on a thread of its own, which answers through the call's LaterAnswer;
// the command itself answers that the answer comes later. A thread the system refuses leaves
// the work undone and answers the failure at once.
CommandAnswer answer_from_own_thread(Call& call, std::string_view what,
                                     std::function<CommandAnswer(AppState&, AppHandle&)> work) {
  const bool started = start_detached_thread(
      *call.state, what, [state = call.state, app = call.app, later = call.later, work = std::move(work)] {
        CommandAnswer answer = Err(std::string("command failed"));
        try {
          answer = work(*state, *app);
        } catch (const std::exception& e) {
          answer = Err("command failed: " + std::string(e.what()));
        }
        if (later) later(std::move(answer));
      });
  if (!started) return Err("无法启动" + std::string(what) + "线程");
  return json(json::value_t::discarded);
}

// The commands on one dictionary: its id, read from dictId, then the command itself.
template <CommandAnswer (*run)(Call&, const std::string& dict_id)>
CommandAnswer on_dictionary(Call& c) {
  std::optional<std::string> id = c.args.text("dictId");
  if (!id) return c.args.rejection();
  return run(c, *id);
}

// The 22 commands. Names are compared byte for byte, so case and blanks count. Those that only
// read a constant, flip a switch or ask the shell's handle are answered here.
const Command kCommands[] = {
    {"get_protocol_base", kNothing, [](Call&) -> CommandAnswer { return json(std::string(kProtocolBase)); }},
    {"open_devtools", kApp,
     [](Call& c) -> CommandAnswer { return json(c.app->open_devtools(kMainWindowLabel)); }},
    {"get_global_hotkey_enabled", kNothing,
     [](Call&) -> CommandAnswer { return json(hotkey_enabled().load()); }},
    {"set_global_hotkey_enabled", kNothing,
     [](Call& c) -> CommandAnswer {
       std::optional<bool> enabled = c.args.boolean("enabled");
       if (!enabled) return c.args.rejection();
       hotkey_enabled().store(*enabled);
       return json(*enabled);
     }},
    {"open_file", kBoth, [](Call& c) -> CommandAnswer {
       open_file(c.state, c.app);
       return kNull;
     }},
    {"open_folder", kBoth, [](Call& c) -> CommandAnswer {
       open_folder(c.state, c.app);
       return kNull;
     }},
    {"get_pending_errors", kBoth,
     [](Call& c) -> CommandAnswer { return get_pending_errors(*c.state, *c.app); }},
    {"switch_group", kBoth,
     [](Call& c) -> CommandAnswer {
       std::optional<std::string> name = c.args.text("name");
       if (!name) return c.args.rejection();
       switch_group(c.state, *c.app, *name);
       return kNull;
     }},
    {"search", kBoth,
     [](Call& c) -> CommandAnswer {
       std::optional<std::string> keyword = c.args.text("keyword");
       if (!keyword) return c.args.rejection();
       std::optional<bool> use_variants = c.args.boolean("useVariants");
       if (!use_variants) return c.args.rejection();
       start_search(c.state, c.app, std::move(*keyword), *use_variants);
       return kNull;
     }},
    {"show_entry", kBoth,
     [](Call& c) -> CommandAnswer {
       std::optional<uint64_t> index = c.args.index("index");
       if (!index) return c.args.rejection();
       show_entry(*c.state, *c.app, *index);
       return kNull;
     }},
    {"init_group_view", kBoth,
     [](Call& c) -> CommandAnswer {
       render_group_view(*c.state, *c.app);
       return kNull;
     }},
    {"add_group", kBoth,
     [](Call& c) -> CommandAnswer {
       std::optional<std::string> name = c.args.text("name");
       if (!name) return c.args.rejection();
       return add_group(*c.state, *c.app, *name);
     }},
    {"delete_group", kBoth,
     [](Call& c) -> CommandAnswer {
       delete_group(*c.state, *c.app);
       return kNull;
     }},
    {"add_dict_to_group", kBoth, on_dictionary<[](Call& c, const std::string& id) -> CommandAnswer {
       return answer_from_own_thread(c, "添加词典", [id](AppState& state, AppHandle& app) -> CommandAnswer {
         return add_dict_to_group(state, app, id);
       });
     }>},
    {"remove_dict_from_group", kBoth, on_dictionary<[](Call& c, const std::string& id) -> CommandAnswer {
       remove_dict_from_group(*c.state, *c.app, id);
       return kNull;
     }>},
    {"exclude_dict", kBoth, on_dictionary<[](Call& c, const std::string& id) -> CommandAnswer {
       exclude_dict(*c.state, *c.app, id);
       return kNull;
     }>},
    {"reload_excluded_dict", kBoth, on_dictionary<[](Call& c, const std::string& id) -> CommandAnswer {
       return answer_from_own_thread(c, "恢复词典", [id](AppState& state, AppHandle& app) -> CommandAnswer {
         reload_excluded_dict(state, app, id);
         return kNull;
       });
     }>},
    {"move_dict", kBoth, on_dictionary<[](Call& c, const std::string& id) -> CommandAnswer {
       std::optional<std::string> action = c.args.text("action");
       if (!action) return c.args.rejection();
       move_dict(*c.state, *c.app, id, *action);
       return kNull;
     }>},
    {"get_dict_info", kBoth, on_dictionary<[](Call& c, const std::string& id) -> CommandAnswer {
       get_dict_info(c.state, c.app, id);
       return kNull;
     }>},
    {"get_advanced_search_dicts", kState,
     [](Call& c) -> CommandAnswer { return get_advanced_search_dicts(*c.state); }},
    {"advanced_search", kBoth,
     [](Call& c) -> CommandAnswer {
       std::optional<std::string> pattern = c.args.text("pattern");
       if (!pattern) return c.args.rejection();
       std::optional<std::string> scope = c.args.text("scope");
       if (!scope) return c.args.rejection();
       std::optional<bool> use_variants = c.args.boolean("useVariants");
       if (!use_variants) return c.args.rejection();
       std::optional<std::vector<std::string>> dict_ids = c.args.texts("dictIds");
       if (!dict_ids) return c.args.rejection();
       return advanced_search(c.state, c.app, *pattern, *scope, *use_variants, *dict_ids);
     }},
    {"cancel_advanced_search", kBoth,
     [](Call& c) -> CommandAnswer { return cancel_advanced_search(*c.state, *c.app); }},
};

static_assert(std::size(kCommands) == 22);

}  // namespace

std::optional<CommandAnswer> dispatch_command(const std::shared_ptr<AppState>& state,
                                              const std::shared_ptr<AppHandle>& app, std::string_view name,
                                              const json& args, LaterAnswer later) {
  const Command* command = nullptr;
  for (const Command& candidate : kCommands) {
    if (candidate.name == name) {
      command = &candidate;
      break;
    }
  }
  if (command == nullptr) return std::nullopt;

  const std::string quoted = "`" + std::string(name) + "`";
  if ((command->needs & kState) && !state) {
    return CommandAnswer(Err("state not managed for command " + quoted));
  }
  if ((command->needs & kApp) && !app) {
    return CommandAnswer(Err("no application handle for command " + quoted));
  }
  ArgReader reader(name, args);
  Call call{reader, app, state, later};
  try {
    return command->run(call);
  } catch (const std::exception& e) {
    // Nothing may escape into the shell's event loop; the page sees a failed call.
    return CommandAnswer(Err("command " + quoted + " failed: " + e.what()));
  }
}

}  // namespace quillory

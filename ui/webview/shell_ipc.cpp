#include "ui/webview/shell_ipc.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/os/random.h"
#include "shell_config/embedded_file.h"
#include "ui/webview/main_thread.h"

namespace quillory::shell {

const std::vector<EmbeddedFile>& page_api_scripts();  // generated: command_relay.js, shell_ipc.js,
                                                       // dialog_api.js, deliver_event.js

namespace {

constexpr std::string_view kTokenPlaceholder = "@SHELL_TOKEN@";

ShellIpc::Answer refuse(std::string text) { return ShellIpc::Answer{false, std::move(text), false}; }
ShellIpc::Answer reply_json(const nlohmann::json& value) {
  return ShellIpc::Answer{true, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), false};
}

std::string script_source(std::string_view key) {
  for (const EmbeddedFile& file : page_api_scripts()) {
    if (file.key == key) return std::string(file.stored);
  }
  return std::string();
}

std::optional<std::string> string_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<int64_t> integer_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

// The reply of one script message, kept until the answer is known.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }

  void send(const ShellIpc::Answer& answer) const {
    if (answer.ok) {
      JSCValue* value = jsc_value_new_string(context, answer.text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply, answer.text.c_str());
    }
  }
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* ipc = static_cast<ShellIpc*>(data);
  if (!jsc_value_is_string(value)) {
    const ShellIpc::Answer refused = ipc->refuse_foreign("refused: not a command call of the page");
    webkit_script_message_reply_return_error_message(reply, refused.text.c_str());
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  const ShellIpc::Answer answer =
      ipc->handle_message(text != nullptr ? text : "", [pending](ShellIpc::Answer later) { pending->send(later); });
  g_free(text);
  if (!answer.deferred) pending->send(answer);
  return TRUE;
}

// The end of an event's delivery: the page has run its listeners (or the call failed).
void on_event_delivered(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::function<void()>> taken(static_cast<std::function<void()>*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
  (*taken)();
}

}  // namespace

std::string make_channel_token() {
  // The kernel's source fails only where getrandom is missing, older than any kernel this
  // shell runs on; asking again rather than handing out a weaker token.
  os::OsResult<std::string> bytes = os::random_bytes(32);
  while (!bytes) bytes = os::random_bytes(32);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (const char c : *bytes) {
    const auto b = static_cast<unsigned char>(c);
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

OwnedVariant event_call_arguments(const std::string& event_json, const std::string& listeners_json,
                                  const std::string& payload_json) {
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "event", "s", event_json.c_str());
  g_variant_dict_insert(&dict, "listeners", "s", listeners_json.c_str());
  g_variant_dict_insert(&dict, "payload", "s", payload_json.c_str());
  return OwnedVariant(g_variant_ref_sink(g_variant_dict_end(&dict)));
}

ShellIpc::ShellIpc(std::string window_label, const ShellPermissions& permissions, CommandHandler commands,
                   std::function<std::shared_ptr<AppHandle>()> handle, DialogService& dialogs)
    : window_label_(std::move(window_label)),
      permissions_(permissions),
      commands_(std::move(commands)),
      handle_(std::move(handle)),
      dialogs_(dialogs),
      token_(make_channel_token()) {}

ShellIpc::~ShellIpc() {
  if (manager_ != nullptr && message_signal_ != 0) g_signal_handler_disconnect(manager_, message_signal_);
}

void ShellIpc::attach(WebKitUserContentManager* manager, bool with_page_api) {
  manager_ = manager;
  // The handler exists only in the shell's own world, which no frame's script can enter.
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kMessageHandlerName, kShellWorld);
  message_signal_ = g_signal_connect(manager, "script-message-with-reply-received::quillory",
                                     G_CALLBACK(on_script_message), this);
  if (!with_page_api) return;
  std::string relay = script_source("command_relay.js");
  relay.replace(relay.find(kTokenPlaceholder), kTokenPlaceholder.size(), token_);
  // Only documents of the page scheme get the page API, should any other ever reach the top frame.
  const std::string page_pattern = std::string(kPageOrigin) + "/*";
  const char* const allowed[] = {page_pattern.c_str(), nullptr};
  const auto add = [&](const std::string& source, const char* world) {
    WebKitUserScript* script =
        world == nullptr ? webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr)
                         : webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                                            allowed, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  };
  add(relay, kShellWorld);
  add(script_source("shell_ipc.js"), nullptr);
  add(script_source("dialog_api.js"), nullptr);
}

void ShellIpc::forget_document() {
  document_.clear();
  listeners_.clear();
}

void ShellIpc::deliver(const std::string& event, const std::string& payload_json, std::function<void()> taken) {
  if (view_ == nullptr) return taken();
  const auto it = listeners_.find(event);
  if (it == listeners_.end() || it->second.empty()) return taken();
  // Each argument goes as a JSON text that the function parses; none becomes part of a script.
  const auto json_text = [](const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  const OwnedVariant arguments = event_call_arguments(json_text(event), json_text(it->second), payload_json);
  static const std::string body = script_source("deliver_event.js");
  webkit_web_view_call_async_javascript_function(view_, body.data(), static_cast<gssize>(body.size()),
                                                 arguments.get(), nullptr, nullptr, nullptr, on_event_delivered,
                                                 new std::function<void()>(std::move(taken)));
}

ShellIpc::Answer ShellIpc::handle_message(std::string_view message, LaterReply later) {
  const nlohmann::json call = nlohmann::json::parse(message, nullptr, false);
  if (!call.is_object()) return refuse("refused: not a command call of the page");
  const std::optional<std::string> token = string_member(call, "token");
  if (!token || *token != token_) return refuse_foreign("refused: the message does not come from the main page");
  const std::optional<std::string> command = string_member(call, "cmd");
  if (!command) return refuse("refused: the call names no command");
  if (const std::optional<std::string> document = string_member(call, "doc"); document && *document != document_) {
    // A new document in the top frame: the old one's listeners are gone with it.
    document_ = *document;
    listeners_.clear();
  }
  static const nlohmann::json kNoArgs = nlohmann::json::object();
  const auto args = call.find("args");
  const nlohmann::json& arguments = args == call.end() ? kNoArgs : *args;
  const std::string_view name = *command;
  if (name.starts_with(kShellCommandPrefix)) {
    return run_shell_command(name.substr(std::string_view(kShellCommandPrefix).size()), arguments,
                             std::move(later));
  }
  return run_program_command(name, arguments, std::move(later));
}

ShellIpc::Answer ShellIpc::refuse_foreign(std::string text) {
  // Only the first few are said: a frame's script asking in a loop must not fill the error
  // output.
  if (refusals_reported_ < kReportedRefusals) {
    ++refusals_reported_;
    std::fprintf(stderr, "shell: refused a message without the page's token%s\n",
                 refusals_reported_ == kReportedRefusals ? " (later ones go unreported)" : "");
  }
  return refuse(std::move(text));
}

ShellIpc::Answer ShellIpc::run_shell_command(std::string_view command, const nlohmann::json& args,
                                             LaterReply later) {
  const std::string name(command);
  if (!permissions_.allows(window_label_, name)) {
    return refuse("shell command " + name + " is not allowed for the window \"" + window_label_ + "\"");
  }
  if (name == "event|listen") {
    const std::optional<std::string> event = string_member(args, "event");
    const std::optional<int64_t> id = integer_member(args, "handler");
    if (!event || !id) return refuse("event|listen needs an event name and a handler id");
    listeners_[*event].insert(*id);
    return reply_json(*id);
  }
  if (name == "event|unlisten") {
    const std::optional<int64_t> id = integer_member(args, "id");
    if (!id) return refuse("event|unlisten needs a handler id");
    for (auto& [event, ids] : listeners_) ids.erase(*id);
    return reply_json(nullptr);
  }
  if (name == "event|emit" || name == "event|emit_to") {
    const std::optional<std::string> event = string_member(args, "event");
    if (!event) return refuse(name + " needs an event name");
    const std::optional<std::string> target = string_member(args, "target");
    if (name == "event|emit" || target == window_label_) {
      const auto payload = args.find("payload");
      deliver(*event, payload == args.end() ? "null" : payload->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
              [] {});
    }
    return reply_json(nullptr);
  }
  if (name == "dialog|message") {
    const std::optional<std::string> text = string_member(args, "message");
    if (!text) return refuse("dialog|message needs a message");
    if (string_member(args, "kind") == "confirm") {
      dialogs_.confirm(*text, [later = std::move(later)](bool ok) { later(reply_json(ok)); });
      return Answer{true, std::string(), true};
    }
    dialogs_.message(*text);
    return reply_json(nullptr);
  }
  return refuse("unknown shell command " + name);
}

ShellIpc::Answer ShellIpc::run_program_command(std::string_view command, const nlohmann::json& args,
                                               LaterReply later) {
  if (!commands_) return refuse("unknown command " + std::string(command));
  // The command's own later answer comes from its thread; the page's reply is made here.
  LaterCommandAnswer answer_later = [later = std::move(later)](TextResult<nlohmann::json> answer) {
    post_to_main_thread([later, answer = std::move(answer)] {
      later(answer.has_value() ? reply_json(answer.value()) : refuse(answer.error()));
    });
  };
  std::optional<TextResult<nlohmann::json>> answer = commands_(command, args, handle_(), std::move(answer_later));
  if (!answer) return refuse("unknown command " + std::string(command));
  if (!answer->has_value()) return refuse(answer->error());
  if (answer->value().is_discarded()) return Answer{true, std::string(), true};
  return reply_json(answer->value());
}

}  // namespace quillory::shell

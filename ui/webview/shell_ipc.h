// ShellIpc: the command channel and events between the window's top frame and the program.
//
// The page side is three user scripts injected into the top frame at document start. The
// shell's one script message handler (with replies) exists only in a script world of the
// shell's own (kShellWorld), where command_relay.js alone runs: no frame's script can post to
// it, so an entry frame cannot reach the shell at all, nor cost its main thread a message. The
// main world's ShellIpc (shell_ipc.js) hands each call to that world as a DOM event of the top
// window, which frames of other origins cannot send; the relay posts it as a JSON text
// {token, doc, cmd, args}, and a message without the run's random token (which only the
// relay's closure holds) is still refused. dialog_api.js replaces alert and confirm. Names
// beginning "shell:" are the shell's own commands, checked against the window's permissions;
// every other name goes to the program's command handler unchecked. Events reach the page's
// listeners by a function called in the top frame's main world, and the shell learns when the
// listeners have run (deliver's `taken`), so that events can be sent no faster than the page
// takes them.
//
// Thread safety: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "shell_config/shell_config.h"
#include "ui/webview/dialog_service.h"
#include "ui/webview/shell_app.h"

namespace quillory::shell {

inline constexpr char kMessageHandlerName[] = "quillory";
inline constexpr char kShellWorld[] = "quillory-shell";
inline constexpr char kShellCommandPrefix[] = "shell:";
// Messages without the token reported on standard error in a run; later ones are refused
// silently.
inline constexpr int kReportedRefusals = 10;

// A per-run random token: 32 bytes from the system's random source, as hex.
std::string make_channel_token();

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
// A GVariant reference of the holder's own (never a floating one).
using OwnedVariant = std::unique_ptr<GVariant, VariantUnref>;

// The arguments with which deliver calls the page's delivery function: an a{sv} of three JSON
// texts, "event", "listeners" and "payload". WebKit only reads a call's arguments and does not
// take them, so they stay the caller's to let go of: handed over floating, every payload would
// stay in memory for the rest of the run.
OwnedVariant event_call_arguments(const std::string& event_json, const std::string& listeners_json,
                                  const std::string& payload_json);

class ShellIpc {
 public:
  ShellIpc(std::string window_label, const ShellPermissions& permissions, CommandHandler commands,
           std::function<std::shared_ptr<AppHandle>()> handle, DialogService& dialogs);
  ~ShellIpc();
  ShellIpc(const ShellIpc&) = delete;
  ShellIpc& operator=(const ShellIpc&) = delete;

  // Registers the message handler and, when with_page_api, the page API scripts.
  void attach(WebKitUserContentManager* manager, bool with_page_api);
  void set_view(WebKitWebView* view) { view_ = view; }

  // The top frame's document is gone (another committed, or the web process ended): its
  // listeners go with it, so no event meant for it reaches the next document before that one
  // listens itself.
  void forget_document();

  // Sends an event to the top frame's listeners of that name; nothing when there are none.
  // payload_json is a JSON text the program wrote itself (page_bridge.h, or a payload of the
  // page's own emit, written anew); the page parses it, so the shell passes it on unread.
  // taken runs once, on the main thread, when the listeners have run (or failed, or the page
  // went away meanwhile), at once when nothing was sent.
  void deliver(const std::string& event, const std::string& payload_json, std::function<void()> taken);

  // One message as it arrived: the reply's JSON text, or the rejection text. Replies that
  // come later (a confirm box, a command whose work runs off this thread) go to `later`, on
  // this thread, and answer no value now.
  struct Answer {
    bool ok = true;
    std::string text;  // JSON of the result, or the rejection message
    bool deferred = false;
  };
  using LaterReply = std::function<void(Answer)>;
  Answer handle_message(std::string_view message, LaterReply later);

  // The refusal of a message that is not the main page's (no text, or not the run's token).
  // The first kReportedRefusals of a run are also reported on standard error.
  Answer refuse_foreign(std::string text);

  const std::string& token() const { return token_; }

 private:
  Answer run_shell_command(std::string_view command, const nlohmann::json& args, LaterReply later);
  Answer run_program_command(std::string_view command, const nlohmann::json& args, LaterReply later);

  const std::string window_label_;
  const ShellPermissions& permissions_;
  CommandHandler commands_;
  std::function<std::shared_ptr<AppHandle>()> handle_;
  DialogService& dialogs_;
  const std::string token_;
  WebKitUserContentManager* manager_ = nullptr;
  gulong message_signal_ = 0;
  WebKitWebView* view_ = nullptr;
  int refusals_reported_ = 0;  // messages without the token reported so far

  // The listeners of the current document of the top frame, by event name.
  std::string document_;
  std::map<std::string, std::set<int64_t>, std::less<>> listeners_;
};

}  // namespace quillory::shell

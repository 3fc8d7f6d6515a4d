#include "ui/webview/script_dialog_log.h"

#include <string>
#include <utility>

namespace quillory::shell {
namespace {

const char* dialog_name(WebKitScriptDialogType type) {
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      return "alert";
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      return "confirm";
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      return "prompt";
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      return "leave-page question";
  }
  return "dialog";
}

}  // namespace

ScriptDialogLog::ScriptDialogLog(WebKitWebView* view, LogSink log) : view_(view), log_(std::move(log)) {
  handler_ = g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog), this);
}

ScriptDialogLog::~ScriptDialogLog() {
  if (handler_ != 0) g_signal_handler_disconnect(view_, handler_);
}

gboolean ScriptDialogLog::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* self = static_cast<ScriptDialogLog*>(data);
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  // Answered here, before returning: nothing is shown and the page does not wait.
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
  const char* message = webkit_script_dialog_get_message(dialog);
  const std::string report = std::string("shell: a page's ") + dialog_name(type) +
                             " was answered without showing it: " + page_text_for_log(message != nullptr ? message : "");
  if (std::optional<std::string> line = self->reports_.line(report)) self->log_(*line);
  return TRUE;
}

}  // namespace quillory::shell

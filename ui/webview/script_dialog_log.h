// ScriptDialogLog: the script dialogs that reach the view (alert, confirm, prompt and the
// leave-page question of beforeunload) are answered at once and logged, never shown. Only
// entry pages raise them: the main page's alert and confirm are the dialog service's (the page
// API replaces them in the top frame), and WebKitGTK does not say which frame a dialog comes
// from. A page asking in a loop gets every answer at once and the log only its first dialogs.
//
// Answers: confirm is cancelled, prompt gives no text (null), and leaving a page is allowed.
//
// Thread safety: main thread only. The view must outlive the object.
#pragma once

#include <webkit2/webkit2.h>

#include "ui/webview/log_lines.h"
#include "ui/webview/shell_app.h"

namespace quillory::shell {

class ScriptDialogLog {
 public:
  // Dialogs logged per main page; later ones are answered silently.
  static constexpr int kLoggedDialogs = 20;

  ScriptDialogLog(WebKitWebView* view, LogSink log);
  ~ScriptDialogLog();
  ScriptDialogLog(const ScriptDialogLog&) = delete;
  ScriptDialogLog& operator=(const ScriptDialogLog&) = delete;

  // A new main page: its dialogs are logged afresh.
  void new_main_page() { reports_.reset(); }

 private:
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data);

  WebKitWebView* view_;
  LogSink log_;
  gulong handler_ = 0;
  ReportLimit reports_{kLoggedDialogs};
};

}  // namespace quillory::shell

#include "ui/webview/hang_question.h"

#include <utility>

namespace quillory::shell {
namespace {

// The dialog's own response codes of the two choices.
enum Response : gint { kWaitResponse = 1, kReloadResponse = 2 };

}  // namespace

HangQuestion::HangQuestion(GtkWindow* parent, std::string title, Answered answered)
    : parent_(parent), title_(std::move(title)), answered_(std::move(answered)) {}

HangQuestion::~HangQuestion() { withdraw(); }

void HangQuestion::ask() {
  if (dialog_ != nullptr) return;
  dialog_ = gtk_message_dialog_new(parent_, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                   "%s", kHeadline);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog_), "%s", kExplanation);
  gtk_dialog_add_buttons(GTK_DIALOG(dialog_), kReloadLabel, kReloadResponse, kWaitLabel, kWaitResponse, nullptr);
  // Waiting is the default and has the focus, so Return never ends a page by accident.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog_), kWaitResponse);
  gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog_), kWaitResponse));
  gtk_window_set_title(GTK_WINDOW(dialog_), title_.c_str());
  // Destroyed with the window; the pointer is dropped on every way out.
  g_object_add_weak_pointer(G_OBJECT(dialog_), reinterpret_cast<gpointer*>(&dialog_));
  g_signal_connect(dialog_, "response", G_CALLBACK(on_response), this);
  gtk_window_present(GTK_WINDOW(dialog_));
}

void HangQuestion::withdraw() {
  if (dialog_ == nullptr) return;
  GtkWidget* dialog = dialog_;
  g_signal_handlers_disconnect_by_data(dialog, this);
  g_object_remove_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&dialog_));
  dialog_ = nullptr;
  gtk_widget_destroy(dialog);
}

void HangQuestion::on_response(GtkDialog*, gint response, gpointer data) {
  auto* self = static_cast<HangQuestion*>(data);
  self->withdraw();
  // Escape and the question's close button answer GTK_RESPONSE_DELETE_EVENT: wait.
  self->answered_(response == kReloadResponse ? Answer::kReload : Answer::kWait);
}

}  // namespace quillory::shell

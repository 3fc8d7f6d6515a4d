#include "ui/webview/dialog_service.h"

#include <cctype>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace quillory::shell {
namespace {

// The local path of a chosen file, or its URI when it has none.
std::string chosen_path(GFile* file) {
  if (char* path = g_file_get_path(file)) {
    std::string result(path);
    g_free(path);
    return result;
  }
  char* uri = g_file_get_uri(file);
  std::string result(uri != nullptr ? uri : "");
  g_free(uri);
  return result;
}

// Hands the answer of a dialog to a thread of the service.
void on_service_thread(std::function<void()> work) { std::thread(std::move(work)).detach(); }

struct FilesRequest {
  AppHandle::FilesPicked on_picked;
};
struct FolderRequest {
  AppHandle::FolderPicked on_picked;
};

void on_files_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<FilesRequest> request(static_cast<FilesRequest*>(data));
  if (response == GTK_RESPONSE_ACCEPT) {
    std::vector<std::string> paths;
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    for (GSList* it = files; it != nullptr; it = it->next) paths.push_back(chosen_path(G_FILE(it->data)));
    g_slist_free_full(files, g_object_unref);
    if (!paths.empty()) {
      on_service_thread([on_picked = std::move(request->on_picked), paths = std::move(paths)]() mutable {
        on_picked(std::move(paths));
      });
    }
  }
  g_object_unref(dialog);
}

void on_folder_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<FolderRequest> request(static_cast<FolderRequest*>(data));
  if (response == GTK_RESPONSE_ACCEPT) {
    if (GFile* folder = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) {
      std::string path = chosen_path(folder);
      g_object_unref(folder);
      on_service_thread([on_picked = std::move(request->on_picked), path = std::move(path)]() mutable {
        on_picked(std::move(path));
      });
    }
  }
  g_object_unref(dialog);
}

struct ConfirmRequest {
  std::function<void(bool)> answered;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<ConfirmRequest> request(static_cast<ConfirmRequest*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (request && request->answered) request->answered(response == GTK_RESPONSE_OK);
}

}  // namespace

std::string case_insensitive_extension_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (const char c : extension) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(u));
      pattern += static_cast<char>(std::toupper(u));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

DialogService::DialogService(GtkWindow* parent, std::string title) : parent_(parent), title_(std::move(title)) {}

DialogService::~DialogService() {
  if (error_box_ != nullptr) g_signal_handlers_disconnect_by_data(error_box_, this);
}

void DialogService::pick_files(FileDialogFilter filter, AppHandle::FilesPicked on_picked) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, parent_, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), TRUE);
  GtkFileFilter* file_filter = gtk_file_filter_new();
  gtk_file_filter_set_name(file_filter, filter.name.c_str());
  for (const std::string& extension : filter.extensions) {
    gtk_file_filter_add_pattern(file_filter, case_insensitive_extension_pattern(extension).c_str());
  }
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), file_filter);  // takes the filter
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_files_response), new FilesRequest{std::move(on_picked)});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void DialogService::pick_folder(AppHandle::FolderPicked on_picked) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, parent_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_folder_response), new FolderRequest{std::move(on_picked)});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void DialogService::message(const std::string& text) {
  GtkWidget* dialog = gtk_message_dialog_new(parent_, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title_.c_str());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), nullptr);
  gtk_window_present(GTK_WINDOW(dialog));
}

void DialogService::error(const std::string& text) {
  if (error_box_ != nullptr) {
    g_object_set(error_box_, "text", text.c_str(), nullptr);
    gtk_window_present(GTK_WINDOW(error_box_));
    return;
  }
  error_box_ = gtk_message_dialog_new(parent_, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK,
                                      "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(error_box_), title_.c_str());
  gtk_window_set_modal(GTK_WINDOW(error_box_), TRUE);
  g_signal_connect(error_box_, "response", G_CALLBACK(on_message_response), nullptr);
  g_signal_connect(error_box_, "destroy", G_CALLBACK(on_error_box_destroyed), this);
  gtk_window_present(GTK_WINDOW(error_box_));
}

void DialogService::on_error_box_destroyed(GtkWidget*, gpointer data) {
  static_cast<DialogService*>(data)->error_box_ = nullptr;
}

void DialogService::confirm(const std::string& text, std::function<void(bool)> answered) {
  GtkWidget* dialog = gtk_message_dialog_new(parent_, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_OK_CANCEL, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title_.c_str());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), new ConfirmRequest{std::move(answered)});
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace quillory::shell

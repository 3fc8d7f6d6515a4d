// The dialog service: native file and folder pickers (GtkFileChooserNative) and the message
// boxes that replace the page's alert and confirm (GtkMessageDialog). Every dialog is shown
// without waiting: the call returns at once and the answer arrives later. Picked paths are
// handed over on a thread of the service's own, never the main thread, so the program can do
// slow work there.
//
// Thread safety: every member runs on the GTK main thread.
#pragma once

#include <functional>
#include <string>

#include <gtk/gtk.h>

#include "app/core/app_handle.h"

namespace quillory::shell {

class DialogService {
 public:
  // Dialogs are modal to the parent, which must outlive the service's dialogs.
  DialogService(GtkWindow* parent, std::string title);
  ~DialogService();
  DialogService(const DialogService&) = delete;
  DialogService& operator=(const DialogService&) = delete;

  void pick_files(FileDialogFilter filter, AppHandle::FilesPicked on_picked);
  void pick_folder(AppHandle::FolderPicked on_picked);

  // A message box with OK; nothing waits for it.
  void message(const std::string& text);
  // An error box with OK; nothing waits for it. While one is open, the next error replaces
  // its text instead of stacking another box on it.
  void error(const std::string& text);
  // An OK/Cancel box; answered(true) only when OK was chosen (Escape, Cancel and closing the
  // box answer false). answered runs on the main thread.
  void confirm(const std::string& text, std::function<void(bool)> answered);

 private:
  static void on_error_box_destroyed(GtkWidget*, gpointer data);

  GtkWindow* parent_;
  std::string title_;
  GtkWidget* error_box_ = nullptr;  // the open error box, owned by GTK
};

// The glob pattern that matches the extension without regard to ASCII case ("mdx" gives
// "*.[mM][dD][xX]").
std::string case_insensitive_extension_pattern(const std::string& extension);

}  // namespace quillory::shell

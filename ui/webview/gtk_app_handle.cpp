#include "ui/webview/gtk_app_handle.h"

#include "ui/webview/main_thread.h"

namespace quillory::shell {

GtkAppHandle::GtkAppHandle(std::string window_label) : window_label_(std::move(window_label)) {}

void GtkAppHandle::attach(HandleTarget* target) {
  target_ = target;
  open_ = true;
}

void GtkAppHandle::detach() {
  open_ = false;
  target_ = nullptr;
  std::lock_guard<std::mutex> lock(events_mutex_);
  events_.clear();
}

TextResult<void> GtkAppHandle::emit(std::string_view event, std::string_view payload_json) {
  if (!open_) return mdx::Err(std::string("the window is closed"));
  bool post = false;
  {
    std::lock_guard<std::mutex> lock(events_mutex_);
    events_.emplace_back(std::string(event), std::string(payload_json));
    if (!flush_posted_ && !on_main_thread()) post = flush_posted_ = true;
  }
  if (on_main_thread()) {
    // Events posted earlier from other threads go first.
    flush_events();
  } else if (post) {
    post_to_main_thread([self = shared_from_this()] { self->flush_events(); });
  }
  return {};
}

void GtkAppHandle::flush_events() {
  for (;;) {
    std::pair<std::string, std::string> event;
    {
      std::lock_guard<std::mutex> lock(events_mutex_);
      if (events_.empty()) {
        flush_posted_ = false;
        return;
      }
      event = std::move(events_.front());
      events_.pop_front();
    }
    if (target_ != nullptr) target_->deliver_event(event.first, event.second);
  }
}

void GtkAppHandle::with_target(std::function<void(HandleTarget&)> work) {
  auto run = [self = shared_from_this(), work = std::move(work)] {
    if (self->target_ != nullptr) work(*self->target_);
  };
  if (on_main_thread()) {
    run();
  } else {
    post_to_main_thread(std::move(run));
  }
}

void GtkAppHandle::pick_files(FileDialogFilter filter, FilesPicked on_picked) {
  with_target([filter = std::move(filter), on_picked = std::move(on_picked)](HandleTarget& target) mutable {
    target.show_file_dialog(std::move(filter), std::move(on_picked));
  });
}

void GtkAppHandle::pick_folder(FolderPicked on_picked) {
  with_target([on_picked = std::move(on_picked)](HandleTarget& target) mutable {
    target.show_folder_dialog(std::move(on_picked));
  });
}

bool GtkAppHandle::open_devtools(std::string_view window_label) {
  if (!open_ || window_label != window_label_) return false;
  with_target([](HandleTarget& target) { target.show_devtools(); });
  return true;
}

bool GtkAppHandle::bring_to_front(std::string_view window_label) {
  if (!open_ || window_label != window_label_) return false;
  with_target([](HandleTarget& target) { target.present_window(); });
  return true;
}

}  // namespace quillory::shell

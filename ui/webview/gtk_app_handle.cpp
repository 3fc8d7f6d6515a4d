#include "ui/webview/gtk_app_handle.h"

#include <glib.h>

#include "ui/webview/main_thread.h"

namespace quillory::shell {
namespace {

// A ticket's time-out, run once by the main loop.
struct TicketTimeout {
  std::function<void()> expire;
};

gboolean on_ticket_timeout(gpointer data) {
  static_cast<TicketTimeout*>(data)->expire();
  return G_SOURCE_REMOVE;
}

void free_ticket_timeout(gpointer data) { delete static_cast<TicketTimeout*>(data); }

}  // namespace

GtkAppHandle::GtkAppHandle(std::string window_label, std::chrono::milliseconds event_timeout)
    : window_label_(std::move(window_label)), event_timeout_(event_timeout) {}

void GtkAppHandle::attach(HandleTarget* target) {
  target_ = target;
  open_ = true;
}

void GtkAppHandle::detach() {
  open_ = false;
  target_ = nullptr;
  std::map<uint64_t, unsigned> in_page;
  {
    std::lock_guard<std::mutex> lock(events_mutex_);
    events_.clear();
    in_page.swap(in_page_);
  }
  for (const auto& [ticket, timeout] : in_page) g_source_remove(timeout);
  events_taken_.notify_all();
}

TextResult<void> GtkAppHandle::emit(std::string_view event, std::string_view payload_json) {
  if (!open_) return Err(std::string("the window is closed"));
  const bool here = on_main_thread();
  bool post = false;
  {
    std::lock_guard<std::mutex> lock(events_mutex_);
    events_.emplace_back(std::string(event), std::string(payload_json));
    if (!flush_posted_ && !here) post = flush_posted_ = true;
  }
  if (here) {
    // Events posted earlier from other threads go first.
    deliver_events();
  } else if (post) {
    post_to_main_thread([self = shared_from_this()] { self->deliver_events(); });
  }
  return {};
}

size_t GtkAppHandle::unfinished_events() const {
  if (!open_) return 0;
  std::lock_guard<std::mutex> lock(events_mutex_);
  return events_.size() + in_page_.size();
}

bool GtkAppHandle::wait_for_unfinished_below(size_t limit, std::chrono::milliseconds max_wait) {
  // The main thread delivers the events: waiting there would wait for itself.
  if (on_main_thread()) return unfinished_events() < limit;
  std::unique_lock<std::mutex> lock(events_mutex_);
  return events_taken_.wait_for(lock, max_wait,
                                [&] { return !open_ || events_.size() + in_page_.size() < limit; });
}

void GtkAppHandle::deliver_events() {
  // An event dropped at once reports itself taken from inside its delivery: this loop goes on.
  if (delivering_) return;
  delivering_ = true;
  for (;;) {
    std::pair<std::string, std::string> event;
    uint64_t ticket = 0;
    {
      std::lock_guard<std::mutex> lock(events_mutex_);
      flush_posted_ = false;
      if (target_ == nullptr || events_.empty() || in_page_.size() >= kEventsInPage) break;
      event = std::move(events_.front());
      events_.pop_front();
      ticket = ++last_ticket_;
      auto* timeout = new TicketTimeout{[self = shared_from_this(), ticket] { self->event_taken(ticket, true); }};
      in_page_[ticket] = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(event_timeout_.count()),
                                            on_ticket_timeout, timeout, free_ticket_timeout);
    }
    target_->deliver_event(event.first, event.second,
                           [self = shared_from_this(), ticket] { self->event_taken(ticket, false); });
  }
  delivering_ = false;
}

void GtkAppHandle::event_taken(uint64_t ticket, bool timed_out) {
  unsigned timeout = 0;
  {
    std::lock_guard<std::mutex> lock(events_mutex_);
    const auto it = in_page_.find(ticket);
    if (it == in_page_.end()) return;  // already counted (its time-out, or detached)
    timeout = it->second;
    in_page_.erase(it);
  }
  if (!timed_out) g_source_remove(timeout);
  events_taken_.notify_all();
  deliver_events();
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

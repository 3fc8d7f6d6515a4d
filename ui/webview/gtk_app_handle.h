// GtkAppHandle: the real AppHandle. Every request is carried to the GTK main thread, where the
// shell's window serves it. Events keep their order, one queue for all threads, and at most
// kEventsInPage of them are in the page at once: the next one goes when the page has run one
// (the shell's call of the page's listeners has come back), or when one has not come back
// within kEventTimeout (a page that hangs or went away must not hold the queue for good). So
// the page's own work never piles up behind events, and unfinished_events tells producers how
// far behind the page is. Once the window is gone, emit fails and the window requests answer
// false.
//
// Thread safety: every AppHandle member may be called from any thread (waiting, on any thread
// but the main one). attach and detach run on the main thread; the target is only touched
// there.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "app/core/app_handle.h"

namespace quillory::shell {

// What the handle needs of the shell; called on the main thread only.
class HandleTarget {
 public:
  // Called once, on the main thread, when the page has run the event (or it was dropped).
  using EventTaken = std::function<void()>;

  virtual ~HandleTarget() = default;
  virtual void deliver_event(const std::string& event, const std::string& payload_json, EventTaken taken) = 0;
  virtual void show_file_dialog(FileDialogFilter filter, AppHandle::FilesPicked on_picked) = 0;
  virtual void show_folder_dialog(AppHandle::FolderPicked on_picked) = 0;
  virtual void show_devtools() = 0;
  virtual void present_window() = 0;
};

class GtkAppHandle final : public AppHandle, public std::enable_shared_from_this<GtkAppHandle> {
 public:
  // Events sent to the page and not yet run there, at most.
  static constexpr size_t kEventsInPage = 2;
  // After this long an event counts as run, whether or not the page said so.
  static constexpr std::chrono::milliseconds kEventTimeout{5000};

  explicit GtkAppHandle(std::string window_label, std::chrono::milliseconds event_timeout = kEventTimeout);

  // Main thread: the window exists from attach until detach.
  void attach(HandleTarget* target);
  void detach();

  TextResult<void> emit(std::string_view event, std::string_view payload_json) override;
  size_t unfinished_events() const override;
  bool wait_for_unfinished_below(size_t limit, std::chrono::milliseconds max_wait) override;
  void pick_files(FileDialogFilter filter, FilesPicked on_picked) override;
  void pick_folder(FolderPicked on_picked) override;
  bool open_devtools(std::string_view window_label) override;
  bool bring_to_front(std::string_view window_label) override;

 private:
  // Runs work with the target on the main thread (now, when called there); dropped when the
  // window is gone by then.
  void with_target(std::function<void(HandleTarget&)> work);
  // Main thread: sends queued events while fewer than kEventsInPage are in the page.
  void deliver_events();
  // Main thread: the event with that ticket has run in the page, or its time-out has come
  // (timed_out); the first report of a ticket counts.
  void event_taken(uint64_t ticket, bool timed_out);

  const std::string window_label_;
  const std::chrono::milliseconds event_timeout_;
  HandleTarget* target_ = nullptr;  // main thread only
  bool delivering_ = false;         // main thread only: deliver_events is running
  std::atomic<bool> open_{false};

  mutable std::mutex events_mutex_;
  std::condition_variable events_taken_;
  std::deque<std::pair<std::string, std::string>> events_;
  std::map<uint64_t, unsigned> in_page_;  // events sent and not yet run: ticket -> time-out source
  uint64_t last_ticket_ = 0;
  bool flush_posted_ = false;
};

}  // namespace quillory::shell

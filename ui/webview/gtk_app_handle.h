// GtkAppHandle: the real AppHandle. Every request is carried to the GTK main thread, where the
// shell's window serves it; events keep their order, one queue for all threads. Once the
// window is gone, emit fails and the window requests answer false.
//
// Thread safety: every AppHandle member may be called from any thread. attach and detach run
// on the main thread; the target is only touched there.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "app/core/app_handle.h"

namespace quillory::shell {

// What the handle needs of the shell; called on the main thread only.
class HandleTarget {
 public:
  virtual ~HandleTarget() = default;
  virtual void deliver_event(const std::string& event, const std::string& payload_json) = 0;
  virtual void show_file_dialog(FileDialogFilter filter, AppHandle::FilesPicked on_picked) = 0;
  virtual void show_folder_dialog(AppHandle::FolderPicked on_picked) = 0;
  virtual void show_devtools() = 0;
  virtual void present_window() = 0;
};

class GtkAppHandle final : public AppHandle, public std::enable_shared_from_this<GtkAppHandle> {
 public:
  GtkAppHandle(std::string window_label);

  // Main thread: the window exists from attach until detach.
  void attach(HandleTarget* target);
  void detach();

  TextResult<void> emit(std::string_view event, std::string_view payload_json) override;
  void pick_files(FileDialogFilter filter, FilesPicked on_picked) override;
  void pick_folder(FolderPicked on_picked) override;
  bool open_devtools(std::string_view window_label) override;
  bool bring_to_front(std::string_view window_label) override;

 private:
  // Runs work with the target on the main thread (now, when called there); dropped when the
  // window is gone by then.
  void with_target(std::function<void(HandleTarget&)> work);
  void flush_events();

  const std::string window_label_;
  HandleTarget* target_ = nullptr;  // main thread only
  std::atomic<bool> open_{false};

  std::mutex events_mutex_;
  std::deque<std::pair<std::string, std::string>> events_;
  bool flush_posted_ = false;
};

}  // namespace quillory::shell

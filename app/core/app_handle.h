// AppHandle: the backend's view of the running application shell: events to the page, the
// native file dialogs, and the program's one window.
//
// The real handle is the WebKitGTK shell's (ui/webview), which marshals every request to
// the GTK main thread; tests use RecordingAppHandle (tests/support/recording_app_handle.h).
//
// Thread safety: every member may be called from any thread, concurrently. An implementation
// must not call back into the backend from inside a member; dialog callbacks run later, on a
// thread of the shell's dialog service that is neither the caller's nor the GTK main thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/text_result.h"

namespace quillory {

// The label of the program's one window.
inline constexpr char kMainWindowLabel[] = "main";

// A filter of a file dialog: its name as shown and the extensions it lets through (without
// the dot, compared without regard to ASCII case).
struct FileDialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

class AppHandle {
 public:
  // The chosen paths of a file dialog, in the dialog's order. Each is a local path as the
  // file system spells it (bytes, not necessarily UTF-8) or, for a file the dialog could
  // only name by URL, that URL.
  using FilesPicked = std::function<void(std::vector<std::string> paths)>;
  using FolderPicked = std::function<void(std::string path)>;

  virtual ~AppHandle() = default;

  // Sends the event with its payload, a JSON text, to every webview of the application. An
  // error (for example once the window is gone) says why it could not be sent; the event is
  // then lost.
  virtual TextResult<void> emit(std::string_view event, std::string_view payload_json) = 0;

  // The events emitted so far that the page has not taken yet: waiting to be sent, or sent and
  // still running there. Producers of many events (the rows of a search) go by it so that they
  // never queue events faster than the page takes them. A handle that cannot tell says 0.
  virtual size_t unfinished_events() const { return 0; }

  // Waits at most max_wait, on a thread other than the one that delivers the events, for
  // unfinished_events() to drop below limit; whether it has.
  virtual bool wait_for_unfinished_below(size_t limit, std::chrono::milliseconds max_wait) {
    (void)max_wait;
    return unfinished_events() < limit;
  }

  // Shows the native open-file dialog (several files at once, the one filter, no title, no
  // starting folder) and returns at once. On a choice, on_picked runs on a dialog-service
  // thread; on cancel nothing runs.
  virtual void pick_files(FileDialogFilter filter, FilesPicked on_picked) = 0;

  // Shows the native folder dialog and returns at once; on a choice, on_picked runs on a
  // dialog-service thread; on cancel nothing runs.
  virtual void pick_folder(FolderPicked on_picked) = 0;

  // Opens the developer tools of the window with that label. False when there is no such
  // window; a failure of the request itself is ignored.
  virtual bool open_devtools(std::string_view window_label) = 0;

  // Brings the window with that label to the front: restores it when minimized, shows it and
  // gives it the focus, ignoring failures. False when there is no such window.
  virtual bool bring_to_front(std::string_view window_label) = 0;
};

}  // namespace quillory

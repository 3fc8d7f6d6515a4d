// AppHandle: the backend's view of the application shell. The backend reaches the page only
// through events; the shell carries each one to the main page's listener.
//
// The real handle is the WebKitGTK shell's (platform/shell), which marshals every emission to
// the GTK main thread; tests use RecordingAppHandle (app/main/recording_app_handle.h).
//
// Thread safety: emit may be called from any thread, concurrently. An implementation must not
// call back into the backend from inside emit.
#pragma once

#include <string>
#include <string_view>

#include "mdx/utils/result.h"

namespace quillory {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends the event with its payload, a JSON text, to every webview of the application. An
  // error (for example once the window is gone) says why it could not be sent; the event is
  // then lost.
  virtual mdx::Result<void, std::string> emit(std::string_view event,
                                              std::string_view payload_json) = 0;
};

}  // namespace quillory

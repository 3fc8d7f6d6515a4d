// WebProcessWatchdog: notices when the view's web process stops answering or ends, so that the
// shell can start the page again. All frames of the window share that one process, so an entry
// page whose script loops freezes the main page with it.
//
// The process seems hung when WebKit reports it unresponsive (which WebKit judges only while
// input events wait for it), or when the watchdog's own ping has waited kUnansweredPing for
// its answer: every kPingInterval the watchdog runs a script that does nothing in a world of
// its own (the page cannot see or change it), never a second one while the first waits. When
// the process still seems hung `patience` later, the watchdog ends it. When the process ends,
// for that or any other reason (a crash, a kill, the memory limit), on_lost runs; the next
// process the view starts is watched in the same way.
//
// Thread safety: main thread only. The view must outlive the watchdog; on_lost runs on the
// main thread and may load a page into the view.
#pragma once

#include <chrono>
#include <functional>

#include <webkit2/webkit2.h>

namespace quillory::shell {

class WebProcessWatchdog {
 public:
  enum class Loss {
    kUnresponsive,  // stopped answering; the watchdog ended it
    kCrashed,       // ended by itself or killed
    kMemoryLimit,   // ended by WebKit for using too much memory
  };
  using LostHandler = std::function<void(Loss)>;

  static constexpr std::chrono::milliseconds kPingInterval{1000};
  static constexpr std::chrono::milliseconds kUnansweredPing{3000};

  WebProcessWatchdog(WebKitWebView* view, std::chrono::milliseconds patience, LostHandler on_lost);
  ~WebProcessWatchdog();
  WebProcessWatchdog(const WebProcessWatchdog&) = delete;
  WebProcessWatchdog& operator=(const WebProcessWatchdog&) = delete;

 private:
  struct Ping;

  static void on_responsiveness_changed(WebKitWebView* view, GParamSpec*, gpointer data);
  static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data);
  static gboolean on_ping_due(gpointer data);
  static gboolean on_patience_over(gpointer data);
  static void on_ping_answered(GObject* view, GAsyncResult* result, gpointer data);

  bool seems_hung() const;
  void suspect();
  void stop_waiting();
  void forget_ping();

  WebKitWebView* view_;
  const std::chrono::milliseconds patience_;
  LostHandler on_lost_;
  gulong responsiveness_handler_ = 0;
  gulong terminated_handler_ = 0;
  guint ping_timer_ = 0;
  guint patience_timer_ = 0;
  Ping* ping_ = nullptr;          // the ping waiting for its answer, if any
  bool ending_process_ = false;  // the watchdog asked WebKit to end the process
};

}  // namespace quillory::shell

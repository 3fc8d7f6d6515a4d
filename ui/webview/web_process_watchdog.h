// WebProcessWatchdog: notices when the view's web process stops answering, answers again, or
// ends. All frames of the window share that one process, so an entry page that lays out a
// huge entry, or whose script never ends, holds up the main page with it. The two cannot be
// told apart from outside, so the watchdog never ends the process by itself: it tells the
// shell, which asks the user, and ends the process only when asked to.
//
// Every kPingInterval the watchdog runs a script that does nothing in a world of its own (the
// page cannot see or change it), never a second one while the first waits. When a ping has
// waited `silence` for its answer, on_silent runs, once: again only after wait_longer and as
// long again without an answer. The answer that comes after on_silent runs on_answering. When
// the process ends, for any reason (end_process, a crash, a kill, the memory limit), on_lost
// runs; the next process the view starts is watched in the same way.
//
// Thread safety: main thread only. The view must outlive the watchdog; the handlers run on the
// main thread, and on_lost may load a page into the view.
#pragma once

#include <chrono>
#include <functional>

#include <webkit2/webkit2.h>

namespace quillory::shell {

class WebProcessWatchdog {
 public:
  enum class Loss {
    kEndedOnRequest,  // end_process ended it
    kCrashed,         // ended by itself or killed
    kMemoryLimit,     // ended by WebKit for using too much memory
  };
  struct Handlers {
    std::function<void()> on_silent;
    std::function<void()> on_answering;
    std::function<void(Loss)> on_lost;
  };

  static constexpr std::chrono::milliseconds kPingInterval{1000};

  WebProcessWatchdog(WebKitWebView* view, std::chrono::milliseconds silence, Handlers handlers);
  ~WebProcessWatchdog();
  WebProcessWatchdog(const WebProcessWatchdog&) = delete;
  WebProcessWatchdog& operator=(const WebProcessWatchdog&) = delete;

  // After on_silent: tell again only when the process has not answered for `silence` more.
  void wait_longer();
  // Ends the web process; on_lost(kEndedOnRequest) follows.
  void end_process();

 private:
  struct Ping;

  static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data);
  static gboolean on_ping_due(gpointer data);
  static void on_ping_answered(GObject* view, GAsyncResult* result, gpointer data);

  void send_ping();
  void answered();
  void forget_ping();

  WebKitWebView* view_;
  const gint64 silence_us_;
  Handlers handlers_;
  gulong terminated_handler_ = 0;
  guint ping_timer_ = 0;
  Ping* ping_ = nullptr;       // the ping waiting for its answer, if any
  gint64 tell_at_us_ = 0;      // on_silent is due then while the ping waits (monotonic time)
  bool told_ = false;          // on_silent ran, and wait_longer has not been called since
  bool silent_ = false;        // on_silent ran, and no answer came since
  bool ending_process_ = false;  // end_process asked WebKit to end the process
};

}  // namespace quillory::shell

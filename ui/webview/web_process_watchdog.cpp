#include "ui/webview/web_process_watchdog.h"

#include <utility>

namespace quillory::shell {
namespace {

constexpr char kPingWorld[] = "quillory-watchdog";

guint milliseconds(std::chrono::milliseconds duration) { return static_cast<guint>(duration.count()); }

}  // namespace

// One ping on its way. Its answer may come after the watchdog is gone (or after the process
// ended): then `owner` is null and the answer is only consumed.
struct WebProcessWatchdog::Ping {
  WebProcessWatchdog* owner;
  gint64 sent_at = g_get_monotonic_time();  // microseconds
  GCancellable* cancellable = g_cancellable_new();
  ~Ping() { g_object_unref(cancellable); }
};

WebProcessWatchdog::WebProcessWatchdog(WebKitWebView* view, std::chrono::milliseconds patience, LostHandler on_lost)
    : view_(view), patience_(patience), on_lost_(std::move(on_lost)) {
  responsiveness_handler_ = g_signal_connect(view_, "notify::is-web-process-responsive",
                                             G_CALLBACK(on_responsiveness_changed), this);
  terminated_handler_ = g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_terminated), this);
  ping_timer_ = g_timeout_add(milliseconds(kPingInterval), on_ping_due, this);
}

WebProcessWatchdog::~WebProcessWatchdog() {
  g_signal_handler_disconnect(view_, responsiveness_handler_);
  g_signal_handler_disconnect(view_, terminated_handler_);
  g_source_remove(ping_timer_);
  stop_waiting();
  forget_ping();
}

bool WebProcessWatchdog::seems_hung() const {
  if (!webkit_web_view_get_is_web_process_responsive(view_)) return true;
  const gint64 unanswered = std::chrono::microseconds(kUnansweredPing).count();
  return ping_ != nullptr && g_get_monotonic_time() - ping_->sent_at >= unanswered;
}

// The process seems hung: it is ended unless it answers within patience.
void WebProcessWatchdog::suspect() {
  if (patience_timer_ == 0) patience_timer_ = g_timeout_add(milliseconds(patience_), on_patience_over, this);
}

void WebProcessWatchdog::stop_waiting() {
  if (patience_timer_ != 0) g_source_remove(patience_timer_);
  patience_timer_ = 0;
}

void WebProcessWatchdog::forget_ping() {
  if (ping_ == nullptr) return;
  ping_->owner = nullptr;
  g_cancellable_cancel(ping_->cancellable);
  ping_ = nullptr;
}

gboolean WebProcessWatchdog::on_ping_due(gpointer data) {
  auto* self = static_cast<WebProcessWatchdog*>(data);
  if (self->ping_ != nullptr) {
    if (self->seems_hung()) self->suspect();
  } else {
    self->ping_ = new Ping{self};
    webkit_web_view_evaluate_javascript(self->view_, "0", -1, kPingWorld, nullptr, self->ping_->cancellable,
                                        on_ping_answered, self->ping_);
  }
  return G_SOURCE_CONTINUE;
}

void WebProcessWatchdog::on_ping_answered(GObject* view, GAsyncResult* result, gpointer data) {
  auto* ping = static_cast<Ping*>(data);
  // The answer itself does not matter (an error too means the process answered, or ended).
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
    g_object_unref(value);
  }
  if (WebProcessWatchdog* owner = ping->owner) {
    owner->ping_ = nullptr;
    if (!owner->seems_hung()) owner->stop_waiting();
  }
  delete ping;
}

void WebProcessWatchdog::on_responsiveness_changed(WebKitWebView*, GParamSpec*, gpointer data) {
  auto* self = static_cast<WebProcessWatchdog*>(data);
  if (self->seems_hung()) {
    self->suspect();
  } else {
    self->stop_waiting();
  }
}

gboolean WebProcessWatchdog::on_patience_over(gpointer data) {
  auto* self = static_cast<WebProcessWatchdog*>(data);
  self->patience_timer_ = 0;
  if (self->seems_hung()) {
    self->ending_process_ = true;
    webkit_web_view_terminate_web_process(self->view_);  // web-process-terminated follows
  }
  return G_SOURCE_REMOVE;
}

void WebProcessWatchdog::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* self = static_cast<WebProcessWatchdog*>(data);
  self->stop_waiting();
  self->forget_ping();  // the next process is asked afresh
  Loss loss = Loss::kCrashed;
  if (self->ending_process_ || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) loss = Loss::kUnresponsive;
  if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) loss = Loss::kMemoryLimit;
  self->ending_process_ = false;
  self->on_lost_(loss);
}

}  // namespace quillory::shell

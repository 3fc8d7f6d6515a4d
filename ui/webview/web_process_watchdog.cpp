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
  GCancellable* cancellable = g_cancellable_new();
  ~Ping() { g_object_unref(cancellable); }
};

WebProcessWatchdog::WebProcessWatchdog(WebKitWebView* view, std::chrono::milliseconds silence, Handlers handlers)
    : view_(view),
      silence_us_(std::chrono::duration_cast<std::chrono::microseconds>(silence).count()),
      handlers_(std::move(handlers)) {
  terminated_handler_ = g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_terminated), this);
  ping_timer_ = g_timeout_add(milliseconds(kPingInterval), on_ping_due, this);
}

WebProcessWatchdog::~WebProcessWatchdog() {
  g_signal_handler_disconnect(view_, terminated_handler_);
  g_source_remove(ping_timer_);
  forget_ping();
}

void WebProcessWatchdog::wait_longer() {
  told_ = false;
  tell_at_us_ = g_get_monotonic_time() + silence_us_;
}

void WebProcessWatchdog::end_process() {
  ending_process_ = true;
  webkit_web_view_terminate_web_process(view_);  // web-process-terminated follows
}

void WebProcessWatchdog::send_ping() {
  ping_ = new Ping{this};
  tell_at_us_ = g_get_monotonic_time() + silence_us_;
  webkit_web_view_evaluate_javascript(view_, "0", -1, kPingWorld, nullptr, ping_->cancellable, on_ping_answered,
                                      ping_);
}

void WebProcessWatchdog::answered() {
  ping_ = nullptr;
  told_ = false;
  if (silent_) {
    silent_ = false;
    handlers_.on_answering();
  }
}

void WebProcessWatchdog::forget_ping() {
  if (ping_ == nullptr) return;
  ping_->owner = nullptr;
  g_cancellable_cancel(ping_->cancellable);
  ping_ = nullptr;
}

gboolean WebProcessWatchdog::on_ping_due(gpointer data) {
  auto* self = static_cast<WebProcessWatchdog*>(data);
  if (self->ping_ == nullptr) {
    self->send_ping();
  } else if (!self->told_ && g_get_monotonic_time() >= self->tell_at_us_) {
    self->told_ = true;
    self->silent_ = true;
    self->handlers_.on_silent();
  }
  return G_SOURCE_CONTINUE;
}

void WebProcessWatchdog::on_ping_answered(GObject* view, GAsyncResult* result, gpointer data) {
  auto* ping = static_cast<Ping*>(data);
  // The answer itself does not matter (an error too means the process answered, or ended).
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
    g_object_unref(value);
  }
  if (WebProcessWatchdog* owner = ping->owner) owner->answered();
  delete ping;
}

void WebProcessWatchdog::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* self = static_cast<WebProcessWatchdog*>(data);
  self->forget_ping();  // the next process is asked afresh
  self->told_ = false;
  self->silent_ = false;
  Loss loss = Loss::kCrashed;
  if (self->ending_process_ || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) loss = Loss::kEndedOnRequest;
  if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) loss = Loss::kMemoryLimit;
  self->ending_process_ = false;
  self->handlers_.on_lost(loss);
}

}  // namespace quillory::shell

#include "ui/webview/response_body_stream.h"

#include <gdk/gdk.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace quillory::shell {
namespace {

// Reads complete after the window's redraw (and after input, layout and WebKit's own messages,
// which all come before the redraw).
constexpr int kReadPriority = GDK_PRIORITY_REDRAW + 1;

// What the web process takes in per frame while it still draws every frame: 256 KiB every
// 16 ms (16 MiB/s). A 5 MB picture then loads in about 0.35 s instead of 0.2 s, and the page's
// longest stretch without an animation frame drops from about 200 ms to about 50 ms
// (bench/picture_serving_bench.py).
constexpr gsize kBytesPerInterval = 256 * 1024;
constexpr gint64 kIntervalUs = 16'000;

// Shares the intervals among every body being read (the main thread's alone): a read that no
// longer fits into the current interval's bytes completes when the next interval begins.
class ReadPacer {
 public:
  // How long (µs) a read of count bytes asked now waits before it completes; counts it.
  gint64 delay_for(gsize count) {
    const gint64 now = g_get_monotonic_time();
    if (interval_start_ + kIntervalUs <= now) {
      interval_start_ = now;
      used_ = 0;
    }
    if (used_ > 0 && used_ + count > kBytesPerInterval) {
      interval_start_ += kIntervalUs;
      used_ = 0;
    }
    used_ += count;
    return std::max<gint64>(0, interval_start_ - now);
  }

 private:
  gint64 interval_start_ = 0;  // may lie ahead: the interval that reads now wait for
  gsize used_ = 0;
};

ReadPacer& read_pacer() {
  static ReadPacer pacer;
  return pacer;
}

struct QuilloryBodyStream {
  GInputStream parent;
  std::string* body;
  gsize offset;
};

struct QuilloryBodyStreamClass {
  GInputStreamClass parent_class;
};

GType quillory_body_stream_get_type();
#define QUILLORY_BODY_STREAM(object) \
  (G_TYPE_CHECK_INSTANCE_CAST((object), quillory_body_stream_get_type(), QuilloryBodyStream))

G_DEFINE_TYPE(QuilloryBodyStream, quillory_body_stream, G_TYPE_INPUT_STREAM)

gssize copy_out(QuilloryBodyStream* stream, void* buffer, gsize count) {
  const gsize n = std::min(count, stream->body->size() - stream->offset);
  std::memcpy(buffer, stream->body->data() + stream->offset, n);
  stream->offset += n;
  return static_cast<gssize>(n);
}

gssize quillory_body_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                                 GError** error) {
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  return copy_out(QUILLORY_BODY_STREAM(stream), buffer, count);
}

// The buffer and count of a read that waits for its interval.
struct WaitingRead {
  void* buffer;
  gsize count;
};

void complete_read(GTask* task, void* buffer, gsize count) {
  if (g_task_return_error_if_cancelled(task)) return;
  g_task_return_int(task, copy_out(QUILLORY_BODY_STREAM(g_task_get_source_object(task)), buffer, count));
}

gboolean on_read_interval(gpointer data) {
  GTask* task = G_TASK(data);
  const auto* read = static_cast<const WaitingRead*>(g_task_get_task_data(task));
  complete_read(task, read->buffer, read->count);
  return G_SOURCE_REMOVE;
}

// A read that fits its interval completes in an idle source of the read priority (a task
// returned in the iteration that made it completes in the next one); one that does not, in a
// timeout source of that priority at the start of the interval it waits for.
void quillory_body_stream_read_async(GInputStream* stream, void* buffer, gsize count, int,
                                     GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data) {
  GTask* task = g_task_new(stream, cancellable, callback, user_data);
  g_task_set_source_tag(task, reinterpret_cast<gpointer>(quillory_body_stream_read_async));
  g_task_set_priority(task, kReadPriority);
  const gsize remaining = QUILLORY_BODY_STREAM(stream)->body->size() - QUILLORY_BODY_STREAM(stream)->offset;
  const gint64 delay_us = read_pacer().delay_for(std::min(count, remaining));
  if (delay_us == 0) {
    complete_read(task, buffer, count);
  } else {
    g_task_set_task_data(task, new WaitingRead{buffer, count},
                         [](gpointer data) { delete static_cast<WaitingRead*>(data); });
    GSource* source = g_timeout_source_new(static_cast<guint>((delay_us + 999) / 1000));
    g_task_attach_source(task, source, on_read_interval);
    g_source_unref(source);
  }
  g_object_unref(task);
}

gssize quillory_body_stream_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

void quillory_body_stream_finalize(GObject* object) {
  delete QUILLORY_BODY_STREAM(object)->body;
  G_OBJECT_CLASS(quillory_body_stream_parent_class)->finalize(object);
}

void quillory_body_stream_class_init(QuilloryBodyStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = quillory_body_stream_finalize;
  GInputStreamClass* input = G_INPUT_STREAM_CLASS(klass);
  input->read_fn = quillory_body_stream_read;
  input->read_async = quillory_body_stream_read_async;
  input->read_finish = quillory_body_stream_read_finish;
}

void quillory_body_stream_init(QuilloryBodyStream* stream) {
  stream->body = new std::string();
  stream->offset = 0;
}

}  // namespace

GInputStream* response_body_stream_new(std::string body) {
  auto* stream = QUILLORY_BODY_STREAM(g_object_new(quillory_body_stream_get_type(), nullptr));
  *stream->body = std::move(body);
  return G_INPUT_STREAM(stream);
}

}  // namespace quillory::shell

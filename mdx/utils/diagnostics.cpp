#include "mdx/utils/diagnostics.h"

#include <atomic>

namespace mdx {
namespace {

std::atomic<DiagnosticSink> g_sink{nullptr};

}  // namespace

void set_diagnostic_sink(DiagnosticSink sink) { g_sink.store(sink, std::memory_order_release); }

bool diagnostics_enabled() { return g_sink.load(std::memory_order_relaxed) != nullptr; }

void emit_diagnostic(DiagnosticLevel level, std::string_view target, std::string_view text) {
  if (DiagnosticSink sink = g_sink.load(std::memory_order_acquire)) sink(level, target, text);
}

}  // namespace mdx

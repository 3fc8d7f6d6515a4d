// The library's diagnostics: what it notices on the way (a collator built, a resource chain left
// out, text that did not decode cleanly), each with a level, a target naming the module that
// emits it, and a text. Nothing is connected by default; a diagnostic then costs one atomic load
// and its text is never built. Tests connect a sink to hear them.
//
// Thread safety: set_diagnostic_sink may be called from any thread; the sink is called on the
// emitting thread, so it must be thread-safe when the library runs on several threads.
#pragma once

#include <cstdint>
#include <string_view>

namespace mdx {

enum class DiagnosticLevel : uint8_t { kError, kWarning, kInfo, kDebug };

using DiagnosticSink = void (*)(DiagnosticLevel level, std::string_view target,
                                std::string_view text);

// Connects the sink (null disconnects).
void set_diagnostic_sink(DiagnosticSink sink);

// Whether a sink is connected.
bool diagnostics_enabled();

void emit_diagnostic(DiagnosticLevel level, std::string_view target, std::string_view text);

// Emits the text that make_text() returns, calling it only when a sink is connected.
template <typename MakeText>
void emit_diagnostic_lazily(DiagnosticLevel level, std::string_view target, MakeText&& make_text) {
  if (diagnostics_enabled()) emit_diagnostic(level, target, make_text());
}

}  // namespace mdx

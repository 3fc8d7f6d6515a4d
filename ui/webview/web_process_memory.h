// The web process's memory limit. Every frame of the window shares one web process, so an entry
// page that allocates without end would take the machine's memory with it. WebKit measures the
// process's memory every kPollInterval; above a share of the limit it asks the page's engine to
// let go of caches and garbage, and at the limit it ends the process (the view's
// web-process-terminated, reason WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT), which the shell
// recovers from as from a crash.
//
// The limit stands well above what honest entries need: the heaviest of
// bench/heavy_entries_bench.py (an 8 MB table, 20 MB of paragraphs, 50 frames of tables) took the
// web process to 1.25 GB resident at its peak, so 3 GiB leaves them more than twice that, and
// a page that grows by 2.5 GB a second is ended within about 1.5 s, before an 8 GB laptop runs
// out. The releasing starts at half the limit, above those peaks, so honest entries never pay
// for it.
//
// Thread safety: main thread only, before the first web view of the context is made.
#pragma once

#include <webkit2/webkit2.h>

namespace quillory::shell {

inline constexpr guint kWebProcessMemoryLimitMb = 3072;

// A new web context (the caller's reference) whose web processes have that limit.
WebKitWebContext* new_web_context_with_memory_limit();

}  // namespace quillory::shell

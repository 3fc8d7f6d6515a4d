#include "ui/webview/web_process_memory.h"

namespace quillory::shell {
namespace {

constexpr double kReleaseShare = 0.5;        // memory pressure: caches and garbage let go of
constexpr double kUrgentReleaseShare = 0.75;  // critical memory pressure
constexpr double kEndShare = 1.0;             // the process is ended
// WebKit's default is 30 s, in which a runaway page takes tens of gigabytes.
constexpr double kPollIntervalSeconds = 0.5;

}  // namespace

WebKitWebContext* new_web_context_with_memory_limit() {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, kWebProcessMemoryLimitMb);
  // Each threshold must stay below the next one at the time it is set.
  webkit_memory_pressure_settings_set_strict_threshold(settings, kUrgentReleaseShare);
  webkit_memory_pressure_settings_set_conservative_threshold(settings, kReleaseShare);
  webkit_memory_pressure_settings_set_kill_threshold(settings, kEndShare);
  webkit_memory_pressure_settings_set_poll_interval(settings, kPollIntervalSeconds);
  // The context copies the settings.
  auto* context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", settings, nullptr));
  webkit_memory_pressure_settings_free(settings);
  return context;
}

}  // namespace quillory::shell

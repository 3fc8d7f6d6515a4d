#include "app/core/page_bridge.h"

#include <chrono>
#include <utility>

namespace quillory {
namespace {

using nlohmann::json;

std::string dump_compact(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string JsCall::to_json_text() const {
  std::string out = "{\"fn\":";
  out += dump_compact(json(fn));
  out += ",\"args\":";
  // An array is written as it is: a conditional expression here would copy the whole tree.
  if (args.is_array()) {
    out += dump_compact(args);
  } else {
    out += dump_compact(args.is_null() ? json::array() : json::array({args}));
  }
  out += '}';
  return out;
}

void call_js(AppHandle& app, std::string_view fn, json args) {
  std::string payload;
  try {
    JsCall call{std::string(fn), std::move(args)};
    payload = call.to_json_text();
  } catch (...) {
    return;  // only allocation can fail here; the call is dropped like a failed emission
  }
  (void)app.emit(kJsCallEvent, payload);
}

bool page_has_room(const AppHandle& app) { return app.unfinished_events() < kPageCallsAhead; }

bool wait_for_page_room(AppHandle& app, const std::function<bool()>& wanted) {
  // Short waits, so that a stop or a newer search is seen within a few milliseconds.
  constexpr std::chrono::milliseconds kRecheck{5};
  for (;;) {
    if (wanted && !wanted()) return false;
    if (app.wait_for_unfinished_below(kPageCallsAhead, kRecheck)) return true;
  }
}

}  // namespace quillory

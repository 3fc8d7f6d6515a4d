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

JsCall JsCall::with_args(std::string fn, const json& args) {
  // An array is written as it is, without a copy of its tree.
  std::string written = args.is_array()  ? dump_compact(args)
                        : args.is_null() ? std::string("[]")
                                         : dump_compact(json::array({args}));
  return JsCall{std::move(fn), std::move(written)};
}

std::string JsCall::to_json_text() const {
  std::string out = "{\"fn\":";
  out += dump_compact(json(fn));
  out += ",\"args\":";
  out += args_json;
  out += '}';
  return out;
}

void send_js_call(AppHandle& app, const JsCall& call) {
  std::string payload;
  try {
    payload = call.to_json_text();
  } catch (...) {
    return;  // only allocation can fail here; the call is dropped like a failed emission
  }
  (void)app.emit(kJsCallEvent, payload);  // a failed emission is dropped (page_bridge.h)
}

void call_js(AppHandle& app, std::string_view fn, const json& args) {
  JsCall call;
  try {
    call = JsCall::with_args(std::string(fn), args);
  } catch (...) {
    return;  // as in send_js_call
  }
  send_js_call(app, call);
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

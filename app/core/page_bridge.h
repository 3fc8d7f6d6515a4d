// The page bridge: the one channel from the backend to the main page. A page call is the
// js_call event, whose payload names a global page function (page_functions.h) and its
// arguments; the bridge script of the page applies it.
//
// Arguments are nlohmann::json values; their objects are sorted maps, so members come out in
// byte order of their keys. Only the JsCall wrapper has a fixed order: fn, then args.
//
// Thread safety: call_js may be called from any thread; it takes no lock of the state.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/core/app_handle.h"

namespace quillory {

inline constexpr char kJsCallEvent[] = "js_call";

// The payload of the js_call event.
struct JsCall {
  std::string fn;       // a global function of the main page
  nlohmann::json args;  // an array: the arguments in calling order

  // Compact JSON, {"fn":...,"args":[...]}, non-ASCII written as UTF-8; malformed UTF-8 in a
  // text becomes U+FFFD.
  std::string to_json_text() const;
};

// Emits js_call with fn and args (a JSON array; null is sent as [], any other value as a
// one-element array).
// A failed emission is dropped: the caller never learns whether the page got the call.
void call_js(AppHandle& app, std::string_view fn, nlohmann::json args);

}  // namespace quillory

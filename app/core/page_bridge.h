// The page bridge: the one channel from the backend to the main page. A page call is the
// js_call event, whose payload names a global page function (page_functions.h) and its
// arguments; the bridge script of the page applies it.
//
// Arguments are nlohmann::json values, or JSON text already written by the same rules (the
// results', app_state.h); their objects are sorted maps, so members come out in byte order of
// their keys. Only the JsCall wrapper has a fixed order: fn, then args.
//
// A stream of page calls (the rows of a search) goes no faster than the page takes them: its
// producer makes its next call only while fewer than kPageCallsAhead of the events emitted so
// far are still on their way (page_has_room), and otherwise gathers what it has into a larger
// call or waits (wait_for_page_room). The page then stays free to draw and to answer the user
// however many rows come, and a stop leaves at most those few calls behind.
//
// Thread safety: call_js and page_has_room may be called from any thread; wait_for_page_room
// from any thread but the one that delivers the events (the GTK main thread). None takes a
// lock of the state.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/core/app_handle.h"

namespace quillory {

inline constexpr char kJsCallEvent[] = "js_call";

// The payload of the js_call event. Its arguments are carried as JSON text already written: a
// caller with a writer of its own hands its text over as it is, every other one has its values
// written by with_args.
struct JsCall {
  std::string fn;         // a global function of the main page
  std::string args_json;  // a JSON array, compact: the arguments in calling order

  // The call of fn with args written as compact JSON: an array as it is, null as [], any
  // other value as a one-element array. Non-ASCII is written as UTF-8; malformed UTF-8 in a
  // text becomes U+FFFD.
  static JsCall with_args(std::string fn, const nlohmann::json& args);

  // {"fn":...,"args":...}, compact, fn written as with_args writes texts.
  std::string to_json_text() const;
};

// Emits js_call with the call. A failed emission is dropped: the caller never learns whether
// the page got the call.
void send_js_call(AppHandle& app, const JsCall& call);

// send_js_call with JsCall::with_args(fn, args).
void call_js(AppHandle& app, std::string_view fn, const nlohmann::json& args);

// Events that may be on their way to the page before a stream's producer holds back.
inline constexpr size_t kPageCallsAhead = 2;

// Whether the producer of a stream of page calls may make its next call now.
bool page_has_room(const AppHandle& app);

// Waits until page_has_room, giving up as soon as wanted() turns false (tested every few
// milliseconds); whether there is room. An empty wanted waits for room alone.
bool wait_for_page_room(AppHandle& app, const std::function<bool()>& wanted);

}  // namespace quillory

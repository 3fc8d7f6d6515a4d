// RecordingAppHandle: an AppHandle for tests that keeps every emitted event instead of sending
// it, and can be told to fail every emission.
//
// Thread safety: every member may be called from any thread; the record is behind a mutex.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/main/app_handle.h"

namespace quillory {

class RecordingAppHandle : public AppHandle {
 public:
  struct Event {
    std::string name;
    std::string payload;  // the JSON text as emitted
  };

  // A js_call payload, decoded.
  struct JsCallRecord {
    std::string fn;
    nlohmann::json args;
  };

  mdx::Result<void, std::string> emit(std::string_view event,
                                      std::string_view payload_json) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failing_) return mdx::Err(std::string("window closed"));
    events_.push_back(Event{std::string(event), std::string(payload_json)});
    return {};
  }

  // While on, every emission fails and is not recorded.
  void set_failing(bool failing) {
    std::lock_guard<std::mutex> lock(mutex_);
    failing_ = failing;
  }

  std::vector<Event> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

  // The recorded js_call events in emission order; other events are skipped, and a payload
  // that is not a JSON object with "fn" and "args" is recorded with an empty fn and its text
  // as args.
  std::vector<JsCallRecord> js_calls() const {
    std::vector<JsCallRecord> calls;
    for (const Event& event : events()) {
      if (event.name != "js_call") continue;
      nlohmann::json payload = nlohmann::json::parse(event.payload, nullptr, false);
      if (payload.is_object() && payload.contains("fn") && payload["fn"].is_string() &&
          payload.contains("args")) {
        calls.push_back(JsCallRecord{payload["fn"].get<std::string>(), payload["args"]});
      } else {
        calls.push_back(JsCallRecord{std::string(), nlohmann::json(event.payload)});
      }
    }
    return calls;
  }

  // The js_calls of one page function, in order.
  std::vector<JsCallRecord> js_calls(std::string_view fn) const {
    std::vector<JsCallRecord> matching;
    for (JsCallRecord& call : js_calls()) {
      if (call.fn == fn) matching.push_back(std::move(call));
    }
    return matching;
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  bool failing_ = false;
};

}  // namespace quillory

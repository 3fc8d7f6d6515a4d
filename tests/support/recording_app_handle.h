// RecordingAppHandle: an AppHandle for tests. It keeps every emitted event instead of sending
// it (and can be told to fail every emission), keeps each dialog request so that a test can
// answer it later as a user would, and records the window requests against a window "main"
// that a test can take away.
//
// Thread safety: every member may be called from any thread; the record is behind a mutex.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/base/text_result.h"
#include "app/core/app_handle.h"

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

  TextResult<void> emit(std::string_view event, std::string_view payload_json) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failing_) return Err(std::string("window closed"));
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

  // The payload of the one event recorded when it is a js_call; none when another event or
  // more than one was recorded.
  std::optional<std::string> only_js_call_payload() const {
    const std::vector<Event> recorded = events();
    if (recorded.size() != 1 || recorded[0].name != "js_call") return std::nullopt;
    return recorded[0].payload;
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

  // One dialog request. A folder request has no filter.
  struct DialogRequest {
    std::optional<FileDialogFilter> filter;
    FilesPicked on_files;
    FolderPicked on_folder;
  };

  void pick_files(FileDialogFilter filter, FilesPicked on_picked) override {
    std::lock_guard<std::mutex> lock(mutex_);
    dialogs_.push_back(DialogRequest{std::move(filter), std::move(on_picked), nullptr});
  }

  void pick_folder(FolderPicked on_picked) override {
    std::lock_guard<std::mutex> lock(mutex_);
    dialogs_.push_back(DialogRequest{std::nullopt, nullptr, std::move(on_picked)});
  }

  // The dialog requests not answered yet, oldest first.
  std::vector<DialogRequest> dialogs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dialogs_;
  }

  // Takes the oldest open dialog request away (the test then answers it by calling its
  // callback, on whichever thread it likes, or drops it as a cancel). None when none is open.
  std::optional<DialogRequest> take_dialog() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (dialogs_.empty()) return std::nullopt;
    DialogRequest request = std::move(dialogs_.front());
    dialogs_.erase(dialogs_.begin());
    return request;
  }

  // Whether a window "main" exists; it does until a test says otherwise.
  void set_has_main_window(bool has) {
    std::lock_guard<std::mutex> lock(mutex_);
    has_main_window_ = has;
  }

  bool open_devtools(std::string_view window_label) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!has_window(window_label)) return false;
    ++devtools_opened_;
    return true;
  }

  bool bring_to_front(std::string_view window_label) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!has_window(window_label)) return false;
    ++brought_to_front_;
    return true;
  }

  int devtools_opened() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return devtools_opened_;
  }
  int brought_to_front() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return brought_to_front_;
  }

 private:
  bool has_window(std::string_view label) const {
    return has_main_window_ && label == kMainWindowLabel;
  }

  mutable std::mutex mutex_;
  std::vector<Event> events_;
  bool failing_ = false;
  std::vector<DialogRequest> dialogs_;
  bool has_main_window_ = true;
  int devtools_opened_ = 0;
  int brought_to_front_ = 0;
};

}  // namespace quillory

// CommandFixture: the setting of the command tests. A program folder (base_dir, where
// dict_groups.json is saved) and a dictionary folder in a temporary folder, fixture
// dictionaries written on the fly, a TrackedState over a configuration the test gives, and a
// WaitingAppHandle that records the page calls and lets the test wait for one. Commands are
// run through dispatch_command, as the shell runs them.
//
// Thread safety: the fixture belongs to the test's thread; the handle may be used by any.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/command_dispatcher.h"
#include "app/config/config_file.h"
#include "app/core/log.h"
#include "platform/os/files.h"
#include "tests/fixtures/mdict_writer.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/support/recording_app_handle.h"
#include "tests/support/tracked_state.h"

namespace quillory {

// A RecordingAppHandle whose page calls a test can wait for.
class WaitingAppHandle : public RecordingAppHandle {
 public:
  TextResult<void> emit(std::string_view event, std::string_view payload_json) override {
    if (before_emit_) before_emit_();
    TextResult<void> sent = RecordingAppHandle::emit(event, payload_json);
    { std::lock_guard<std::mutex> lock(wait_mutex_); }  // a waiter is waiting or will see it
    emitted_.notify_all();
    return sent;
  }

  // Waits until fn has been called at least `count` times.
  void wait_for_js_calls(std::string_view fn, size_t count) {
    std::unique_lock<std::mutex> lock(wait_mutex_);
    emitted_.wait(lock, [&] { return js_calls(fn).size() >= count; });
  }

  // Runs before every emission, on the emitting thread (set it while no thread emits).
  void set_before_emit(std::function<void()> hook) { before_emit_ = std::move(hook); }

  // The names of the page functions called, in order.
  std::vector<std::string> js_fns() const {
    std::vector<std::string> fns;
    for (const JsCallRecord& call : js_calls()) fns.push_back(call.fn);
    return fns;
  }

 private:
  std::function<void()> before_emit_;
  std::mutex wait_mutex_;
  std::condition_variable emitted_;
};

class CommandFixture : public testing::Test {
 protected:
  CommandFixture() {
    std::filesystem::create_directories(program_dir());
    std::filesystem::create_directories(dict_dir());
  }
  ~CommandFixture() override {
    if (state_) state_->wait_for_threads();
  }

  std::filesystem::path program_dir() const { return std::filesystem::path(dir_.path()) / "program"; }
  std::filesystem::path dict_dir() const { return std::filesystem::path(dir_.path()) / "dicts"; }
  std::filesystem::path config_path() const { return program_dir() / kConfigFileName; }
  // A path in the dictionary folder; nothing is written there.
  std::string dict_path(std::string_view file) const { return (dict_dir() / file).native(); }

  // Writes a dictionary with one entry per key to the dictionary folder; returns its id.
  std::string add_dict(std::string_view file, const std::vector<std::string>& keys) {
    fixtures::DictDescription desc;
    for (const std::string& key : keys) desc.entries.emplace_back(key, "<p>" + key + "</p>");
    const std::string path = dict_path(file);
    EXPECT_TRUE(fixtures::write_mdx(path, desc).has_value()) << path;
    return path;
  }

  // Writes a file that no reader can open as a dictionary.
  std::string add_broken(std::string_view file) {
    const std::string path = dict_path(file);
    EXPECT_TRUE(fixtures::write_raw(path, "not a dictionary").has_value()) << path;
    return path;
  }

  void make_state(AppConfig config) {
    state_ = std::make_unique<TrackedState>(std::make_shared<AppState>(
        program_dir(), std::move(config), VariantTable{}, program_dir() / kLogFileName));
  }

  // The answer of a call that must be handled.
  // A command that answers later is waited for.
  CommandAnswer call(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) {
    auto later = std::make_shared<std::promise<CommandAnswer>>();
    std::optional<CommandAnswer> answer = dispatch_command(
        state_->shared(), app_, name, args, [later](CommandAnswer answer) { later->set_value(std::move(answer)); });
    EXPECT_TRUE(answer.has_value()) << name;
    if (answer && answer_comes_later(*answer)) {
      std::future<CommandAnswer> done = later->get_future();
      if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << name << " never answered";
        return CommandAnswer(Err(std::string("never answered")));
      }
      return done.get();
    }
    return answer ? std::move(*answer) : CommandAnswer(Err(std::string("not handled")));
  }

  // The result of a call that must be handled and not rejected.
  nlohmann::json result(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) {
    CommandAnswer answer = call(name, args);
    EXPECT_TRUE(answer.has_value()) << name << ": " << (answer.has_value() ? "" : answer.error());
    return answer.has_value() ? *answer : nlohmann::json("rejected");
  }

  // dict_groups.json as saved, or none when it is missing or does not parse.
  std::optional<AppConfig> saved_config() const {
    os::OsResult<std::string> text = os::read_file(config_path());
    if (!text) return std::nullopt;
    TextResult<AppConfig> parsed = parse_app_config(*text);
    if (!parsed.has_value()) return std::nullopt;
    return *parsed;
  }

  AppConfig config() const { return *(*state_)->config.lock(); }

  fixtures::TempDir dir_;
  std::unique_ptr<TrackedState> state_;
  std::shared_ptr<WaitingAppHandle> app_ = std::make_shared<WaitingAppHandle>();
};

}  // namespace quillory

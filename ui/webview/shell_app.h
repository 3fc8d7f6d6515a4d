// The application shell on GTK 3 + WebKitGTK: the one window with its webview, the page scheme
// serving the page asset table, custom URI schemes answered by the program, the ShellIpc page
// API with its command channel and events, the dialog service and the developer tools.
//
//   ShellBuilder builder;
//   builder.manage(state)
//       .register_uri_scheme("mdx", serve)
//       .invoke_handler(dispatch)
//       .log(write_log_line)
//       .after_recovery(page_lost)
//       .setup(setup_step);
//   TextResult<std::unique_ptr<ShellApp>> app = std::move(builder).build(std::move(context));
//   return (*app)->run();
//
// The shell knows the program only through these handlers and the AppHandle it gives them.
// Commands, scheme handlers and the set-up step run on the GTK main thread (the thread that
// called build and run); a scheme request may be answered from any thread, and the AppHandle
// used from any thread.
//
// What pages cannot do to the window: the top frame shows only the main page (navigation_
// policy.h); script dialogs reach the log, never the user (script_dialog_log.h); and the web
// process that all frames share never takes the window with it (web_process_watchdog.h). The
// shell never ends a page that may be working: when the page has not answered for a while,
// the user is asked whether to wait or to load the main page again (hang_question.h), and a
// page that answers meanwhile takes the question away. When the process ends (a crash, the
// memory limit, or the user's reload), the main page is loaded again in a new one, with an
// error box saying what happened unless the user chose it, and the after_recovery hook runs.
// The main page asks the backend for nothing at start that would open an entry again, so the
// entry page that hung or crashed the process stays closed.
//
// Thread safety: ShellBuilder and ShellApp belong to the main thread; only handle() and
// state() may be called from another thread once build has returned.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/base/text_result.h"
#include "app/core/app_handle.h"
#include "app/core/scheme_response.h"
#include "shell_config/shell_config.h"

namespace quillory::shell {

// Called on the main thread with the request's raw URI; answers through the responder, there and
// then or later from any thread.
using SchemeHandler = std::function<void(std::string_view uri, const SchemeResponder& respond)>;

// Where a command that answers after it returns sends its answer; callable from any thread,
// once.
using LaterCommandAnswer = std::function<void(TextResult<nlohmann::json>)>;

// One command call of the page: none when the name is not one of the program's commands (the
// shell then refuses it as unknown), else the result or the rejection text. A result that is a
// discarded JSON value (nlohmann::json::value_t::discarded) says the answer comes later,
// through `later`.
using CommandHandler = std::function<std::optional<TextResult<nlohmann::json>>(
    std::string_view name, const nlohmann::json& args, const std::shared_ptr<AppHandle>& app,
    LaterCommandAnswer later)>;

class ShellApp;
using SetupHook = std::function<TextResult<void>(ShellApp& app)>;

// Takes one line for the program's log (no line break); called on the main thread.
using LogSink = std::function<void(std::string_view line)>;

// Called on the main thread when the web process was lost and the main page is about to be
// loaded again in a new one (the backend then shows that page what the first one had).
using RecoveryHook = std::function<void()>;

// What a builder gathers and the shell it builds keeps: the program's schemes and command
// handler, its set-up step and recovery hook, where the shell logs, and whether an automation
// session may drive it.
struct ShellHooks {
  std::vector<std::pair<std::string, SchemeHandler>> schemes;
  CommandHandler commands;
  SetupHook setup;
  RecoveryHook after_recovery;
  LogSink log;
  bool automation = false;
};

class ShellBuilder {
 public:
  ShellBuilder();
  ~ShellBuilder();
  ShellBuilder(ShellBuilder&&) noexcept;
  ShellBuilder& operator=(ShellBuilder&&) noexcept;

  // Shared state that the set-up step and the handlers can take back with ShellApp::state.
  template <typename T>
  ShellBuilder& manage(std::shared_ptr<T> state) {
    managed_[std::type_index(typeid(T))] = std::move(state);
    return *this;
  }

  ShellBuilder& register_uri_scheme(std::string scheme, SchemeHandler handler);
  ShellBuilder& invoke_handler(CommandHandler handler);
  ShellBuilder& setup(SetupHook hook);
  // Where the shell reports what pages were refused and what it recovered from; standard
  // error when none is set.
  ShellBuilder& log(LogSink sink);
  // Runs each time the main page is loaded again after its web process was lost.
  ShellBuilder& after_recovery(RecoveryHook hook);
  // For the WebDriver only: lets an automation session drive the main view.
  ShellBuilder& automation(bool allowed);

  // Initialises GTK, creates the windows the context describes, runs the set-up step and
  // loads the window's page. An error says why (no display, a failed set-up step).
  TextResult<std::unique_ptr<ShellApp>> build(ShellContext context) &&;

 private:
  friend class ShellApp;
  std::map<std::type_index, std::shared_ptr<void>> managed_;
  ShellHooks hooks_;
};

class ShellApp {
 public:
  ~ShellApp();
  ShellApp(const ShellApp&) = delete;
  ShellApp& operator=(const ShellApp&) = delete;

  // The state managed under T, or null.
  template <typename T>
  std::shared_ptr<T> state() const {
    const auto it = managed_.find(std::type_index(typeid(T)));
    return it == managed_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  // The handle the program uses to reach the window and the page.
  std::shared_ptr<AppHandle> handle() const;

  // Runs the GTK event loop until the window is closed; returns the exit code (0).
  int run();

  class Impl;

 private:
  friend class ShellBuilder;
  explicit ShellApp(ShellBuilder builder, ShellContext context);

  std::map<std::type_index, std::shared_ptr<void>> managed_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillory::shell

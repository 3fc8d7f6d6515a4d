// The program's entry: one copy per configuration folder (a later start hands over to the copy
// that runs there and ends), the state in the user's folders, then the shell with its dialog
// service, the mdx scheme (served by a pool of workers), the command dispatcher, the set-up
// step and what a main page loaded again after a lost web process is owed (the groups, as the
// first page had them), the shell context built on a thread with an 8 MiB stack, and the event
// loop until the window closes.
//
// `--automation` lets WebKit's WebDriver drive the window; it is for the end-to-end tests only.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/commands/command_dispatcher.h"
#include "app/commands/pending_errors_command.h"
#include "app/core/log.h"
#include "app/server/mdx_request_pool.h"
#include "platform/os/data_folders.h"
#include "platform/os/process.h"
#include "program/app_setup.h"
#include "program/startup.h"
#include "shell_config/page_asset_table.h"
#include "shell_config/shell_config.h"
#include "ui/hotkey/x11_desktop.h"
#include "ui/webview/shell_app.h"
#include "ui/webview/single_instance.h"

// The build names the table of page files the shell serves (the end-to-end probe program
// serves its own pages).
#ifndef QUILLORY_PAGE_FILES
#define QUILLORY_PAGE_FILES pages
#endif

namespace quillory::page_files {
const std::vector<EmbeddedFile>& QUILLORY_PAGE_FILES();
}

namespace quillory {
namespace {

constexpr size_t kContextThreadStack = 8 * 1024 * 1024;
constexpr int kFailureExitCode = 101;

// Builds the shell context on a thread with an 8 MiB stack and waits for it. The error is the
// line the program ends with.
TextResult<ShellContext> build_context_on_thread(PageAssetTable assets) {
  std::optional<ShellContext> context;
  const os::OsResult<void> ran = os::run_on_thread_with_stack(kContextThreadStack, [&] {
    try {
      context = build_shell_context(std::move(assets));
    } catch (...) {
      context.reset();  // an allocation failure: reported below
    }
  });
  if (!ran) return Err(std::string("unable to create thread with 8MiB stack"));
  if (!context) return Err(std::string("构建界面上下文失败（shell context could not be built）"));
  return std::move(*context);
}

// Says on standard error why this start ends: a copy runs on the folder already.
void say_already_running(shell::SingleInstance::Outcome outcome, const std::filesystem::path& folder) {
  const std::string where = "Quillory 已在运行（配置文件夹 " + folder.string() + "）";
  if (outcome == shell::SingleInstance::Outcome::kHandedOver) {
    std::fprintf(stderr, "%s，已把它的窗口调到前面\n", where.c_str());
  } else {
    std::fprintf(stderr, "%s；没有找到会话总线，无法把它的窗口调到前面，本次启动就此结束\n", where.c_str());
  }
}

int run(bool automation) {
  const os::DataFolders folders = user_data_folders();
  // Made before the claim, so that the first start on a new folder locks it too; start-up
  // makes them again and says when it cannot.
  if (!folders.portable) (void)os::make_data_folders(folders);
  shell::SingleInstance instance = shell::SingleInstance::claim(quillory_shell_config().identifier, folders.config);
  if (instance.outcome() != shell::SingleInstance::Outcome::kFirst) {
    say_already_running(instance.outcome(), folders.config);
    return 0;
  }
  const std::shared_ptr<AppState> state = start_app_state(folders);
  // The double-Ctrl look-up watches the X11 session; only the program's entry names it.
  install_global_lookup(hotkey::make_x11_desktop());

  // The mdx scheme is served off the window's thread, on the pool's workers.
  auto mdx_pool = std::make_shared<MdxRequestPool>(state);
  shell::ShellBuilder builder;
  builder.manage(state)
      .register_uri_scheme("mdx",
                           [mdx_pool](std::string_view uri, const SchemeResponder& respond) {
                             mdx_pool->serve(uri, respond);
                           })
      .invoke_handler([state](std::string_view name, const nlohmann::json& args, const std::shared_ptr<AppHandle>& app,
                              shell::LaterCommandAnswer later) {
        return dispatch_command(state, app, name, args, std::move(later));
      })
      .log([state](std::string_view line) { append_log(*state, line); })
      .after_recovery([state] { forget_page_ready(*state); })
      .setup([](shell::ShellApp& app) {
        return setup_app(app.state<AppState>(), app.handle(), installed_global_lookup());
      })
      .automation(automation);

  TextResult<ShellContext> context = build_context_on_thread(PageAssetTable(page_files::QUILLORY_PAGE_FILES()));
  if (!context.has_value()) {
    std::fprintf(stderr, "%s\n", context.error().c_str());
    return kFailureExitCode;
  }

  TextResult<std::unique_ptr<shell::ShellApp>> app = std::move(builder).build(std::move(*context));
  if (!app.has_value()) {
    std::fprintf(stderr, "启动 Quillory 失败：%s\n", app.error().c_str());
    return kFailureExitCode;
  }
  instance.on_later_start([state, handle = (*app)->handle()] {
    append_log(*state, "又一次启动转到了正在运行的窗口");
    handle->bring_to_front(kMainWindowLabel);
  });
  return (*app)->run();
}

}  // namespace
}  // namespace quillory

int main(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
  }
  const int code = quillory::run(automation);
  // Worker and hotkey threads may still be running: end the process here rather than run
  // static destructors under them. Ending now skips the exit handlers, so the clipboard text a
  // look-up put back is handed to the clipboard manager first, or it would go with the process.
  quillory::hotkey::keep_clipboard_after_exit();
  std::fflush(stdout);
  std::fflush(stderr);
  quillory::os::end_process_now(code);
}

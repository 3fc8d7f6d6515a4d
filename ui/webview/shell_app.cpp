#include "ui/webview/shell_app.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "app/core/content_type.h"
#include "shell_config/embedded_file.h"
#include "shell_config/webview_arguments.h"
#include "ui/webview/dialog_service.h"
#include "ui/webview/gtk_app_handle.h"
#include "ui/webview/hang_question.h"
#include "ui/webview/log_lines.h"
#include "ui/webview/main_thread.h"
#include "ui/webview/navigation_policy.h"
#include "ui/webview/new_window_policy.h"
#include "ui/webview/script_dialog_log.h"
#include "ui/webview/shell_ipc.h"
#include "ui/webview/uri_schemes.h"
#include "ui/webview/web_process_memory.h"
#include "ui/webview/web_process_watchdog.h"

namespace quillory {
const std::vector<EmbeddedFile>& window_icon_files();  // generated: the icon's PNGs by size
}

namespace quillory::shell {
namespace {

// How long the page may go without answering before the user is asked whether to wait.
// Browsers ask after 10-30 s (Firefox 10 s for a script, Chromium 15 s); here an honest entry
// can keep the page silent longer than a web page does: a bare WebKitGTK window laying out one
// 8 MB table did not answer for up to 30 s on a busy machine (bench/heavy_entries_bench.py). So
// the question comes at the long end of that range, where it is rare for a working page, and
// it goes away by itself once such a page answers.
constexpr std::chrono::milliseconds kSilenceBeforeQuestion{30000};
// Refused navigations logged per main page.
constexpr int kLoggedRefusals = 10;

void log_to_standard_error(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

// The user's click: WebKit's activation of a link by a mouse button. Not a key, not a script in
// any handler or timer (WebKit's user gesture holds for those), not a form.
bool is_mouse_click_on_link(WebKitNavigationAction* action) {
  return webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
         webkit_navigation_action_get_mouse_button(action) != 0;
}

NavigationCause cause_of(WebKitNavigationAction* action) {
  switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
      return NavigationCause::kReload;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
      return NavigationCause::kHistory;
    default:
      return NavigationCause::kOther;
  }
}

// What the error box and the log say when the web process is gone.
struct LossReport {
  const char* user_text;  // none for a loss the user chose
  const char* log_line;
};

// The user's own choice needs no box: it is what they asked for.
LossReport report_of(WebProcessWatchdog::Loss loss) {
  switch (loss) {
    case WebProcessWatchdog::Loss::kEndedOnRequest:
      return {nullptr, "shell: the user chose to reload the page that was not answering; ended its web process and "
                       "loaded the main page again"};
    case WebProcessWatchdog::Loss::kMemoryLimit:
      return {"页面进程占用的内存超出限制，已被结束，界面已重新载入。",
              "shell: the web process went over its memory limit and was ended; loaded the main page again"};
    case WebProcessWatchdog::Loss::kCrashed:
      break;
  }
  return {"页面进程意外退出，界面已重新载入。",
          "shell: the web process ended unexpectedly (crashed or killed); loaded the main page again"};
}

// The path of a page-scheme URI on the host "localhost", still percent-encoded; none otherwise.
std::optional<std::string> page_path(std::string_view uri_text) {
  GUri* uri = g_uri_parse(std::string(uri_text).c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (uri == nullptr) return std::nullopt;
  std::optional<std::string> path;
  const char* host = g_uri_get_host(uri);
  if (host != nullptr && std::string_view(host) == "localhost") path = g_uri_get_path(uri);
  g_uri_unref(uri);
  return path;
}

GList* window_icons() {
  GList* icons = nullptr;
  for (const EmbeddedFile& file : window_icon_files()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) continue;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(file.stored.data()), file.stored.size(),
                                nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
        icons = g_list_append(icons, g_object_ref(pixbuf));
      }
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }
  return icons;
}

}  // namespace

class ShellApp::Impl final : public HandleTarget {
 public:
  Impl(ShellBuilder& builder, ShellContext context)
      : context_(std::move(context)), hooks_(std::move(builder.hooks_)) {
    if (!hooks_.log) hooks_.log = log_to_standard_error;
  }

  ~Impl() override {
    ipc_.reset();  // disconnects from the content manager, released below
    stop_watching_view();
    if (window_ != nullptr) gtk_widget_destroy(window_);
    if (web_context_ != nullptr) g_object_unref(web_context_);
    if (content_manager_ != nullptr) g_object_unref(content_manager_);
  }

  TextResult<void> create(ShellApp& app);

  int run() {
    if (window_ != nullptr) gtk_main();
    return 0;
  }

  std::shared_ptr<GtkAppHandle> handle() const { return handle_; }

  // HandleTarget
  void deliver_event(const std::string& event, const std::string& payload_json, EventTaken taken) override {
    if (ipc_) ipc_->deliver(event, payload_json, std::move(taken));
    else taken();
  }
  void show_file_dialog(FileDialogFilter filter, AppHandle::FilesPicked on_picked) override {
    dialogs_->pick_files(std::move(filter), std::move(on_picked));
  }
  void show_folder_dialog(AppHandle::FolderPicked on_picked) override { dialogs_->pick_folder(std::move(on_picked)); }
  void show_devtools() override {
    if (view_ != nullptr) webkit_web_inspector_show(webkit_web_view_get_inspector(view_));
  }
  void present_window() override {
    if (window_ == nullptr) return;
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_widget_show(window_);
    gtk_window_present_with_time(GTK_WINDOW(window_), present_timestamp());
  }

 private:
  // The X server's current time: a window manager's focus-stealing prevention refuses a
  // request that carries no time (the look-up raises the window while another program has the
  // focus, just after the user's keys there).
  guint32 present_timestamp() const {
    GdkWindow* native = gtk_widget_get_window(window_);
    if (native != nullptr && GDK_IS_X11_WINDOW(native)) return gdk_x11_get_server_time(native);
    return GDK_CURRENT_TIME;
  }

  void create_window(const WindowSettings& settings);
  void create_web_view(const WindowSettings& settings);
  // Loads the main page into the top frame (the one navigation to it the shell makes itself).
  void load_page();
  void stop_watching_view();
  void report_refusal(const std::string& text);
  bool decide_navigation(WebKitNavigationPolicyDecision* decision);
  void answer_new_window_request(WebKitNavigationAction* action, bool user_click);
  bool decide_response(WebKitResponsePolicyDecision* decision);
  void on_page_silent();
  void on_hang_answered(HangQuestion::Answer answer);
  void recover_from(WebProcessWatchdog::Loss loss);

  static void on_window_destroyed(GtkWidget*, gpointer data);
  static void on_view_close(WebKitWebView*, gpointer data);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data);
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data);
  static gboolean on_reload_due(gpointer data);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);
  static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data);

  ShellContext context_;
  ShellHooks hooks_;

  std::shared_ptr<GtkAppHandle> handle_;
  std::string label_;
  std::string page_uri_;
  std::vector<std::string> own_schemes_;  // the page scheme and the program's, as registered
  GtkWidget* window_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_manager_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<DialogService> dialogs_;
  std::unique_ptr<ShellIpc> ipc_;
  std::unique_ptr<HangQuestion> hang_question_;
  std::unique_ptr<WebProcessWatchdog> watchdog_;
  std::unique_ptr<ScriptDialogLog> script_dialogs_;
  ReportLimit refusals_{kLoggedRefusals};
  NewWindowPolicy new_windows_;
  bool loading_page_ = false;  // load_page's navigation has not been decided yet
  guint reload_source_ = 0;    // the main page is loaded again once the lost process is gone
};

TextResult<void> ShellApp::Impl::create(ShellApp& app) {
  const WindowSettings* settings = nullptr;
  for (const WindowSettings& window : context_.config.windows) {
    if (window.create) {
      settings = &window;
      break;
    }
  }
  if (settings == nullptr) return Err(std::string("the configuration has no window to create"));
  label_ = settings->label;
  page_uri_ = std::string(kPageOrigin) + "/" + settings->page;
  handle_ = std::make_shared<GtkAppHandle>(label_);

  create_window(*settings);
  create_web_view(*settings);
  handle_->attach(this);

  if (hooks_.setup) {
    TextResult<void> set_up = hooks_.setup(app);
    if (!set_up.has_value()) return Err("the set-up step failed: " + set_up.error());
  }
  gtk_widget_show_all(window_);
  load_page();
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  return {};
}

void ShellApp::Impl::load_page() {
  loading_page_ = true;
  webkit_web_view_load_uri(view_, page_uri_.c_str());
}

void ShellApp::Impl::stop_watching_view() {
  watchdog_.reset();
  hang_question_.reset();
  script_dialogs_.reset();
  if (reload_source_ != 0) g_source_remove(reload_source_);
  reload_source_ = 0;
}

void ShellApp::Impl::create_window(const WindowSettings& settings) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, settings.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(settings.width), static_cast<int>(settings.height));
  GdkGeometry geometry{};
  int hints = 0;
  if (settings.min_width || settings.min_height) {
    geometry.min_width = static_cast<int>(settings.min_width.value_or(0));
    geometry.min_height = static_cast<int>(settings.min_height.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (settings.max_width || settings.max_height) {
    geometry.max_width = static_cast<int>(settings.max_width.value_or(G_MAXINT16));
    geometry.max_height = static_cast<int>(settings.max_height.value_or(G_MAXINT16));
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints != 0) gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  if (settings.center) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  } else if (settings.x && settings.y) {
    gtk_window_move(window, static_cast<int>(*settings.x), static_cast<int>(*settings.y));
  }
  gtk_window_set_resizable(window, settings.resizable);
  gtk_window_set_decorated(window, settings.decorations);
  gtk_window_set_deletable(window, settings.closable);
  gtk_window_set_keep_above(window, settings.always_on_top);
  gtk_window_set_keep_below(window, settings.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window, settings.skip_taskbar);
  gtk_window_set_accept_focus(window, settings.focusable);
  gtk_window_set_focus_on_map(window, settings.focus);
  if (settings.maximized) gtk_window_maximize(window);
  if (settings.fullscreen) gtk_window_fullscreen(window);
  if (GList* icons = window_icons()) {
    gtk_window_set_default_icon_list(icons);
    gtk_window_set_icon_list(window, icons);
    g_list_free_full(icons, g_object_unref);
  }
  g_signal_connect(window_, "destroy", G_CALLBACK(on_window_destroyed), this);
}

void ShellApp::Impl::create_web_view(const WindowSettings& settings) {
  web_context_ = new_web_context_with_memory_limit();
  const WebviewOptions options = map_webview_arguments(settings.additional_browser_args);
  // The document-viewer model keeps the smallest memory caches and no disk cache, which also
  // keeps the disk cache under any size limit the arguments set.
  if (options.low_end_device || options.disk_cache_limit) {
    webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  }
  g_signal_connect(web_context_, "download-started", G_CALLBACK(on_download_started), this);
  if (hooks_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  std::shared_ptr<const PageAssetTable> assets = context_.assets;
  register_scheme(web_context_, kPageScheme, [assets](std::string_view uri, const SchemeResponder& respond) {
    const std::optional<std::string> path = page_path(uri);
    respond(path && assets ? page_file_response(*assets, *path)
                           : SchemeResponse{404, {{"Content-Type", kPlainTextContentType}}, "not found"});
  });
  own_schemes_ = {kPageScheme};
  for (auto& [scheme, handler] : hooks_.schemes) {
    own_schemes_.push_back(scheme);
    register_scheme(web_context_, scheme, std::move(handler));
  }

  content_manager_ = webkit_user_content_manager_new();
  dialogs_ = std::make_unique<DialogService>(GTK_WINDOW(window_), settings.title);
  std::shared_ptr<GtkAppHandle> handle = handle_;
  ipc_ = std::make_unique<ShellIpc>(label_, context_.permissions, hooks_.commands,
                                    [handle]() -> std::shared_ptr<AppHandle> { return handle; }, *dialogs_);
  ipc_->attach(content_manager_, context_.config.with_global_page_api);

  WebKitSettings* web_settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(web_settings, TRUE);
  // Every window.open reaches on_create, which logs its refusal (WebKit's popup blocker would
  // drop it unseen).
  webkit_settings_set_javascript_can_open_windows_automatically(web_settings, TRUE);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                       content_manager_, "settings", web_settings, "is-controlled-by-automation",
                                       hooks_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(web_settings);
  ipc_->set_view(view_);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  hang_question_ = std::make_unique<HangQuestion>(GTK_WINDOW(window_), settings.title,
                                                  [this](HangQuestion::Answer answer) { on_hang_answered(answer); });
  watchdog_ = std::make_unique<WebProcessWatchdog>(
      view_, kSilenceBeforeQuestion,
      WebProcessWatchdog::Handlers{[this] { on_page_silent(); }, [this] { hang_question_->withdraw(); },
                                   [this](WebProcessWatchdog::Loss loss) { recover_from(loss); }});
  script_dialogs_ = std::make_unique<ScriptDialogLog>(view_, hooks_.log);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
}

void ShellApp::Impl::on_page_silent() {
  hooks_.log("shell: the page has not answered for " + std::to_string(kSilenceBeforeQuestion.count() / 1000) +
       " s; asking the user whether to wait");
  hang_question_->ask();
}

void ShellApp::Impl::on_hang_answered(HangQuestion::Answer answer) {
  if (!watchdog_) return;
  if (answer == HangQuestion::Answer::kReload) {
    watchdog_->end_process();  // recover_from follows
  } else {
    hooks_.log("shell: the user chose to wait for the page");
    watchdog_->wait_longer();
  }
}

void ShellApp::Impl::recover_from(WebProcessWatchdog::Loss loss) {
  const LossReport report = report_of(loss);
  hooks_.log(report.log_line);
  hang_question_->withdraw();
  // Nothing the old document listened for may reach the new one; the new main page opens no
  // entry by itself, so the page that hung or crashed the process is not shown again.
  if (ipc_) ipc_->forget_document();
  if (hooks_.after_recovery) hooks_.after_recovery();
  if (reload_source_ == 0) reload_source_ = g_idle_add(on_reload_due, this);
  if (report.user_text != nullptr) dialogs_->error(report.user_text);
}

gboolean ShellApp::Impl::on_reload_due(gpointer data) {
  auto* self = static_cast<Impl*>(data);
  self->reload_source_ = 0;
  if (self->view_ != nullptr) self->load_page();
  return G_SOURCE_REMOVE;
}

void ShellApp::Impl::on_window_destroyed(GtkWidget*, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  self->stop_watching_view();  // while the view still exists
  self->handle_->detach();
  if (self->ipc_) self->ipc_->set_view(nullptr);
  self->view_ = nullptr;
  self->window_ = nullptr;
  gtk_main_quit();
}

void ShellApp::Impl::on_view_close(WebKitWebView*, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  if (self->window_ != nullptr) gtk_widget_destroy(self->window_);
}

gboolean ShellApp::Impl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      webkit_policy_decision_ignore(decision);  // the program has one window
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      self->answer_new_window_request(action, is_mouse_click_on_link(action));
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
      return self->decide_navigation(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      return self->decide_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
  }
  return FALSE;
}

void ShellApp::Impl::report_refusal(const std::string& text) {
  if (std::optional<std::string> line = refusals_.line(text)) hooks_.log(*line);
}

// Decided before anything loads, so the page shown keeps all it was loading.
bool ShellApp::Impl::decide_navigation(WebKitNavigationPolicyDecision* decision) {
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view target = uri != nullptr ? uri : "";
  NavigationCause cause = cause_of(action);
  if (cause == NavigationCause::kOther && loading_page_ && allows_top_document(target, page_uri_)) {
    cause = NavigationCause::kShell;
    loading_page_ = false;
  }
  if (!allows_navigation(target, cause, page_uri_)) {
    report_refusal("shell: refused a navigation to " + page_text_for_log(target) +
                   ": the top frame shows only the main page, loaded by the shell or reloaded by itself");
  } else if (!allows_leaving_own_schemes(target, is_mouse_click_on_link(action), own_schemes_)) {
    report_refusal("shell: refused a navigation to " + page_text_for_log(target) +
                   ": a frame leaves the program's pages only by a mouse click on a link to a web or mail address");
  } else {
    return false;
  }
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  return true;
}

// A page asked for a new window: a link with target=_blank (a new-window policy decision) or
// window.open (the create signal, never a click). What the user's mouse click on a link asked
// to open goes to the user's default program for its address (new_window_policy.h); the window
// itself is never made.
void ShellApp::Impl::answer_new_window_request(WebKitNavigationAction* action, bool user_click) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri != nullptr ? uri : "";
  switch (new_windows_.answer(target, user_click, NewWindowPolicy::Clock::now())) {
    case NewWindowAnswer::kOpenWithDefaultProgram: {
      GError* error = nullptr;
      if (gtk_show_uri_on_window(GTK_WINDOW(window_), target.c_str(), GDK_CURRENT_TIME, &error)) {
        hooks_.log("shell: opened " + page_text_for_log(target) + " with the user's default program");
      } else {
        hooks_.log("shell: could not open " + page_text_for_log(target) + ": " + error->message);
        g_error_free(error);
      }
      break;
    }
    case NewWindowAnswer::kRefuseWithoutClick:
      report_refusal("shell: refused a new window for " + page_text_for_log(target) +
                     ": not asked for by a mouse click on a link");
      break;
    case NewWindowAnswer::kRefuseAddress:
      report_refusal("shell: refused a new window for " + page_text_for_log(target) +
                     ": only web and mail addresses open, with the user's default program");
      break;
    case NewWindowAnswer::kRefuseSameClick:
      report_refusal("shell: refused a new window for " + page_text_for_log(target) +
                     ": the click that asked for it has opened an address already");
      break;
  }
}

// window.open: a script's, even in a click handler.
GtkWidget* ShellApp::Impl::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  static_cast<Impl*>(data)->answer_new_window_request(action, false);
  return nullptr;
}

// No page writes a file: a download (an <a download>, a script's, one WebKit starts for what a
// frame cannot show) ends before anything is saved.
void ShellApp::Impl::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  webkit_download_cancel(download);
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  static_cast<Impl*>(data)->report_refusal("shell: cancelled a download of " +
                                           page_text_for_log(uri != nullptr ? uri : "") + ": no page saves a file");
}

// A document the top frame may not show is refused before it replaces the main page (a
// navigation the action could not tell from a frame's own); one no frame can show is refused
// rather than downloaded.
bool ShellApp::Impl::decide_response(WebKitResponsePolicyDecision* decision) {
  const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
  const std::string_view target = uri != nullptr ? uri : "";
  if (webkit_response_policy_decision_is_main_frame_main_resource(decision) &&
      !allows_top_document(target, page_uri_)) {
    report_refusal("shell: refused to leave the page scheme for " + page_text_for_log(target) +
                   ": the top frame shows only the main page");
  } else if (!webkit_response_policy_decision_is_mime_type_supported(decision)) {
    report_refusal("shell: refused " + page_text_for_log(target) +
                   ": the webview cannot show it, and no page saves a file");
  } else {
    return false;
  }
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  return true;
}

void ShellApp::Impl::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* self = static_cast<Impl*>(data);
  // A new document in the top frame: nothing meant for the old one reaches it, and what it
  // does is logged afresh.
  if (self->ipc_) self->ipc_->forget_document();
  if (self->script_dialogs_) self->script_dialogs_->new_main_page();
  self->refusals_.reset();
  self->loading_page_ = false;
  // A document that never had a response to refuse (about:blank, say) is replaced by the page.
  const char* uri = webkit_web_view_get_uri(view);
  if (allows_top_document(uri != nullptr ? uri : "", self->page_uri_)) return;
  self->hooks_.log("shell: the top frame left the main page for " + page_text_for_log(uri != nullptr ? uri : "") +
             "; loading the main page again");
  self->load_page();
}

void ShellApp::Impl::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, self->context_.config.product_name.c_str());
  const SemanticVersion& version = self->context_.package.version;
  webkit_application_info_set_version(info, static_cast<guint64>(version.major), static_cast<guint64>(version.minor),
                                      static_cast<guint64>(version.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), self);
}

WebKitWebView* ShellApp::Impl::on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  // The session drives the one main view; it never gets a window of its own.
  return static_cast<Impl*>(data)->view_;
}

ShellBuilder::ShellBuilder() = default;
ShellBuilder::~ShellBuilder() = default;
ShellBuilder::ShellBuilder(ShellBuilder&&) noexcept = default;
ShellBuilder& ShellBuilder::operator=(ShellBuilder&&) noexcept = default;

ShellBuilder& ShellBuilder::register_uri_scheme(std::string scheme, SchemeHandler handler) {
  hooks_.schemes.emplace_back(std::move(scheme), std::move(handler));
  return *this;
}

ShellBuilder& ShellBuilder::invoke_handler(CommandHandler handler) {
  hooks_.commands = std::move(handler);
  return *this;
}

ShellBuilder& ShellBuilder::setup(SetupHook hook) {
  hooks_.setup = std::move(hook);
  return *this;
}

ShellBuilder& ShellBuilder::after_recovery(RecoveryHook hook) {
  hooks_.after_recovery = std::move(hook);
  return *this;
}

ShellBuilder& ShellBuilder::log(LogSink sink) {
  hooks_.log = std::move(sink);
  return *this;
}

ShellBuilder& ShellBuilder::automation(bool allowed) {
  hooks_.automation = allowed;
  return *this;
}

TextResult<std::unique_ptr<ShellApp>> ShellBuilder::build(ShellContext context) && {
  mark_main_thread();
  if (!gtk_init_check(nullptr, nullptr)) {
    return Err(std::string("cannot open the display (is DISPLAY set?)"));
  }
  g_set_prgname(context.package.package_name.c_str());
  g_set_application_name(context.config.product_name.c_str());
  std::unique_ptr<ShellApp> app(new ShellApp(std::move(*this), std::move(context)));
  TextResult<void> created = app->impl_->create(*app);
  if (!created.has_value()) return Err(std::move(created).error());
  return app;
}

ShellApp::ShellApp(ShellBuilder builder, ShellContext context)
    : managed_(std::move(builder.managed_)), impl_(std::make_unique<Impl>(builder, std::move(context))) {}

ShellApp::~ShellApp() = default;

std::shared_ptr<AppHandle> ShellApp::handle() const { return impl_->handle(); }

int ShellApp::run() { return impl_->run(); }

}  // namespace quillory::shell

// The webview's floor for the start-up benchmark: the least a WebKitGTK program does to show
// the same page. One 1280 x 820 window with one web view, the page files read from a folder
// through a custom scheme, and mdx requests answered from the current folder (the benchmark's
// ready marker asks for one file there). No shell, and of the backend only its table of
// content types.
//   webview_floor PAGE_DIR
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "app/core/content_type.h"

namespace {

std::string page_dir;

void respond(WebKitURISchemeRequest* request, const std::string& path, const char* type) {
  gchar* bytes = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(path.c_str(), &bytes, &size, nullptr)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), type);
  g_object_unref(stream);
}

void on_page_request(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  respond(request, page_dir + path, std::string(quillory::page_file_content_type(path)).c_str());
}

void on_mdx_request(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  const std::string name = path.substr(path.rfind('/') + 1);
  respond(request, "./" + name, std::string(quillory::page_file_content_type(name)).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 2) return 2;
  page_dir = argv[1];
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "quillory", on_page_request, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, "mdx", on_mdx_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {"quillory", "mdx"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "quillory://localhost/index.html");
  gtk_main();
  return 0;
}

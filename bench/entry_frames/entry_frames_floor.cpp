// The floor of the heavy-entries benchmark: the least a WebKitGTK program does to show entry
// pages in iframes sized to their content. One 1280 x 820 window with one web view; the main
// page and the entry pages are files of one folder, the main page on the scheme "quillory", the
// entry pages on "mdx" (another origin, as in the program). Files are answered from memory at
// once. A request for mdx://localhost/report/TEXT prints TEXT (percent-decoded) as one line of
// standard output: the page hands the benchmark its figures that way.
//   entry_frames_floor FOLDER
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "app/core/content_type.h"

namespace {

constexpr char kReportPath[] = "/report/";

std::string folder;

void respond(WebKitURISchemeRequest* request, const std::string& name) {
  gchar* bytes = nullptr;
  gsize size = 0;
  if (!g_file_get_contents((folder + "/" + name).c_str(), &bytes, &size, nullptr)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size),
                                   std::string(quillory::page_file_content_type(name)).c_str());
  g_object_unref(stream);
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.rfind(kReportPath, 0) == 0) {
    gchar* text = g_uri_unescape_string(path.c_str() + sizeof kReportPath - 1, nullptr);
    std::printf("%s\n", text != nullptr ? text : "");
    std::fflush(stdout);
    g_free(text);
    GInputStream* empty = g_memory_input_stream_new();
    webkit_uri_scheme_request_finish(request, empty, 0, "text/plain");
    g_object_unref(empty);
    return;
  }
  respond(request, path.substr(path.rfind('/') + 1));
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 2) return 2;
  folder = argv[1];
  WebKitWebContext* context = webkit_web_context_new();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {"quillory", "mdx"}) {
    webkit_web_context_register_uri_scheme(context, scheme, on_request, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "entry-frames-floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "quillory://localhost/index.html");
  gtk_widget_grab_focus(view);
  gtk_main();
  return 0;
}

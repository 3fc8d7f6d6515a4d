// What the benchmarks' WebKitGTK floors share: a file answered whole from memory, and the one
// window like the program's (1280 x 820) with one web view whose context serves the schemes
// "quillory" (the main page) and "mdx" (the entries, another origin), both secure and open to
// cross-origin reads as in the program, showing quillory://localhost/index.html.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "app/core/content_type.h"

namespace quillory::bench {

// Answers the request with the file's bytes, typed by its name; "not found" when unreadable.
inline void respond_with_file(WebKitURISchemeRequest* request, const std::string& path) {
  gchar* bytes = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(path.c_str(), &bytes, &size, nullptr)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size),
                                   std::string(page_file_content_type(path)).c_str());
  g_object_unref(stream);
}

// Shows the window titled `title` loading the main page; closing it ends the GTK main loop.
inline GtkWidget* show_floor_window(const char* title, WebKitURISchemeRequestCallback serve_page,
                                    WebKitURISchemeRequestCallback serve_mdx) {
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "quillory", serve_page, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, "mdx", serve_mdx, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {"quillory", "mdx"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "quillory://localhost/index.html");
  gtk_widget_grab_focus(view);
  return view;
}

}  // namespace quillory::bench

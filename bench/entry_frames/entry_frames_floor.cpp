// The floor of the heavy-entries benchmark: the least a WebKitGTK program does to show entry
// pages in iframes sized to their content. One 1280 x 820 window with one web view; the main
// page and the entry pages are files of one folder, the main page on the scheme "quillory", the
// entry pages on "mdx" (another origin, as in the program). Files are answered from memory at
// once. A request for mdx://localhost/report/TEXT prints TEXT (percent-decoded) as one line of
// standard output: the page hands the benchmark its figures that way.
//   entry_frames_floor FOLDER
#include <cstdio>
#include <string>

#include "bench/floor_webview.h"

namespace {

constexpr char kReportPath[] = "/report/";

std::string folder;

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
  quillory::bench::respond_with_file(request, folder + "/" + path.substr(path.rfind('/') + 1));
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 2) return 2;
  folder = argv[1];
  quillory::bench::show_floor_window("entry-frames-floor", on_request, on_request);
  gtk_main();
  return 0;
}

// The webview's floor for the start-up benchmark: the least a WebKitGTK program does to show
// the same page. One 1280 x 820 window with one web view, the page files read from a folder
// through a custom scheme, and mdx requests answered from the current folder (the benchmark's
// ready marker asks for one file there). No shell, and of the backend only its table of
// content types.
//   webview_floor PAGE_DIR
#include <string>

#include "bench/floor_webview.h"

namespace {

std::string page_dir;

void on_page_request(WebKitURISchemeRequest* request, gpointer) {
  quillory::bench::respond_with_file(request, page_dir + webkit_uri_scheme_request_get_path(request));
}

void on_mdx_request(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  quillory::bench::respond_with_file(request, "./" + path.substr(path.rfind('/') + 1));
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 2) return 2;
  page_dir = argv[1];
  quillory::bench::show_floor_window("webview-floor", on_page_request, on_mdx_request);
  gtk_main();
  return 0;
}

// Makes the main page's joined files (joined_page_files.h) at build time:
//   join_page_files INDEX_HTML SCRIPT_OUT SHEET_OUT
// writes the page's own scripts, joined in the order INDEX_HTML loads them, to SCRIPT_OUT
// (app.js) and its sheets to SHEET_OUT (style.css). The files are read from INDEX_HTML's folder;
// one that cannot be read fails the build.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/files.h"
#include "shell_config/joined_page_files.h"

namespace {

namespace fs = std::filesystem;
namespace os = quillory::os;

bool write_joined(const fs::path& folder, const std::vector<std::string>& names, const fs::path& out) {
  std::vector<std::string> texts;
  for (const std::string& name : names) {
    os::OsResult<std::string> text = os::read_file(folder / name);
    if (!text) {
      std::fprintf(stderr, "join_page_files: cannot read %s: %s\n", (folder / name).c_str(), text.error().text().c_str());
      return false;
    }
    texts.push_back(std::move(text).value());
  }
  if (os::OsResult<void> written = os::write_file(out, quillory::join_texts(texts)); !written) {
    std::fprintf(stderr, "join_page_files: cannot write %s: %s\n", out.c_str(), written.error().text().c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: join_page_files INDEX_HTML SCRIPT_OUT SHEET_OUT\n");
    return 2;
  }
  const fs::path index = argv[1];
  const os::OsResult<std::string> html = os::read_file(index);
  if (!html) {
    std::fprintf(stderr, "join_page_files: cannot read %s: %s\n", index.c_str(), html.error().text().c_str());
    return 1;
  }
  const quillory::PageLoads loads = quillory::page_loads(*html);
  const fs::path folder = index.parent_path();
  const bool written = write_joined(folder, quillory::own_scripts(loads), argv[2]) &&
                       write_joined(folder, loads.sheets, argv[3]);
  return written ? 0 : 1;
}

// libFuzzer target: a whole dictionary from the input, opened and read the way the program does.
// The input is a .mdx file, optionally followed by kMddMarker and the bytes of its .mdd file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mdx/readers/mdx_reader.h"
#include "mdx/utils/url_utils.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

const std::string& work_dir() {
  static const std::string dir = [] {
    std::string tmpl = "/tmp/quillory-fuzz-XXXXXX";
    if (const char* shm = std::getenv("QUILLORY_FUZZ_DIR")) tmpl = std::string(shm) + "/qf-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    return tmpl;
  }();
  return dir;
}

void write_file(const std::string& path, std::string_view bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  std::fclose(f);
}

void exercise(mdx::MdxReader& reader) {
  const int64_t count = reader.entry_count();
  auto listed = reader.db().list_entries(0, count < 64 ? count : 64);
  if (listed.has_value()) {
    for (const auto& entry : *listed) {
      (void)reader.entry_html(entry);
      (void)reader.find(entry.key_text, false, false, true);
      (void)reader.find(entry.key_text.substr(0, 2), true, true, false);
    }
  }
  for (int64_t n : {int64_t{0}, count / 2, count - 1, count, int64_t{-1}}) {
    auto entry = reader.entry_by_index(n);
    if (entry.has_value()) (void)reader.db().read_record_bytes(*entry, true);
  }
  (void)reader.find("a", true, true, false);
  if (auto* mdd = reader.mdd()) {
    (void)mdd->get_resource("/a.png");
    (void)mdd->get_resource("\\img\\b.css");
  }
  reader.clear_caches();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto parts = fuzzing::split_input(input);
  const std::string mdx_path = work_dir() + "/d.mdx";
  const std::string mdd_path = work_dir() + "/d.mdd";
  write_file(mdx_path, parts.mdx);
  if (parts.mdd) {
    write_file(mdd_path, *parts.mdd);
  } else {
    unlink(mdd_path.c_str());
  }
  auto url = mdx::Url::from_file_path(mdx_path);
  if (!url) std::abort();
  auto reader = mdx::MdxReader::open(*url);
  if (reader.has_value()) exercise(**reader);
  return 0;
}

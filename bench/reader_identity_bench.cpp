// What asking whether a dictionary's files changed on disk costs the two roads that use a
// cached reader most: the warm look-up of an entry page and the headword search.
//
// Every iteration times, back to back and in rotating order:
//   look-up   handle_mdx_request for /entry/ on a warm reader (its record block cached), the
//             cached reader trusted since its last look (the road of every request of a page);
//   looked    the same after a new round (recheck_dictionary_files), so the request first
//             looks at the dictionary's files: one stat of the .mdx and one of its .mdd;
//   floor     the same look-up on the reader itself, with no cache and no look at its files
//             (the entry found by its index, its key compared, its HTML read and rendered).
// and, for the search over a group of three dictionaries (100,000 entries each):
//   search    search_headwords after a new round, as every search starts (one stat per file
//             of each dictionary);
//   floor     the same scan with the round already looked at (no stat at all).
// The table gives the medians and the medians of the per-iteration ratios to the floor.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/commands/entry_list.h"
#include "app/dict/headword_search.h"
#include "app/dict/reader_cache.h"
#include "app/html/entry_page.h"
#include "app/server/mdx_scheme_server.h"
#include "app/state/app_state.h"
#include "tests/fixtures/mdict_writer.h"
#include "bench/bench_support.h"
#include "tests/fixtures/temp_dir.h"

namespace {

constexpr size_t kEntries = 2000;
constexpr size_t kSearchEntries = 100000;
constexpr size_t kLookups = 20000;
constexpr size_t kSearches = 40;

using bench::die;
using bench::median;
using bench::seconds_of;

std::string key_of(size_t n) {
  char key[32];
  std::snprintf(key, sizeof key, "word%06zu", n);
  return key;
}

std::string write(const fixtures::TempDir& dir, const std::string& name, size_t entries, bool with_mdd) {
  fixtures::DictDescription desc;
  for (size_t n = 0; n < entries; ++n) desc.entries.emplace_back(key_of(n), "<p>" + key_of(n) + " 的释义</p>");
  const std::string path = dir.file(name);
  if (auto written = fixtures::write_mdx(path, desc); !written.has_value()) die(written.error().describe());
  if (with_mdd) {
    fixtures::DictDescription resources;
    resources.entries = {{"\\a.png", "a"}};
    if (auto written = fixtures::write_mdd(fixtures::mdd_path(path), resources); !written.has_value()) {
      die(written.error().describe());
    }
  }
  return path;
}

void row(const char* name, double value, double floor, double ratio) {
  std::printf("| %-34s | %10.2f us | %10.2f us | %6.3fx |\n", name, value * 1e6, floor * 1e6, ratio);
}

}  // namespace

int main() {
  fixtures::TempDir dir;
  const std::string entry_dict = write(dir, "Bench.mdx", kEntries, /*with_mdd=*/true);
  std::vector<std::string> group;
  for (const char* name : {"a.mdx", "b.mdx", "c.mdx"}) group.push_back(write(dir, name, kSearchEntries, true));

  quillory::AppConfig config;
  config.all_dicts = {{entry_dict, "Bench"}};
  config.groups.insert_or_assign("g", group);
  config.current_group = "g";
  quillory::AppState state(dir.path(), config, quillory::VariantTable{}, dir.file("quillory.log"));

  // The warm look-up.
  std::vector<std::string> urls;
  std::vector<int64_t> indexes;
  std::vector<std::string> keys;
  for (size_t i = 0; i < 32; ++i) {
    keys.push_back(key_of(kEntries / 2 + i));
    indexes.push_back(static_cast<int64_t>(kEntries / 2 + i));  // keys are written in order
    urls.push_back(quillory::entry_url(entry_dict, 0, indexes.back(), keys.back(), ""));
  }
  mdx::Result<std::unique_ptr<mdx::MdxReader>> own = mdx::MdxReader::open(*mdx::Url::from_file_path(entry_dict));
  if (!own.has_value()) die(own.error().describe());
  size_t sink = 0;
  size_t i = 0;
  const auto request = [&] {
    quillory::SchemeResponse r = quillory::handle_mdx_request(state, urls[i]);
    if (r.status != 200) die("entry request failed: " + r.body);
    sink += r.body.size();
  };
  const auto looked = [&] {
    quillory::recheck_dictionary_files();
    request();
  };
  const auto floor = [&] {
    mdx::Result<mdx::KeyEntry> entry = (*own)->db().entry_by_index(indexes[i]);
    if (!entry.has_value() || entry->key_text != keys[i]) die("floor look-up failed");
    mdx::Result<std::string> html = (*own)->entry_html(*entry);
    if (!html.has_value()) die(html.error().describe());
    sink += quillory::render_entry_page(*html, entry_dict, "dict-iframe-0").size();
  };
  for (i = 0; i < urls.size(); ++i) {  // open the readers and fill their block caches
    request();
    floor();
  }
  std::vector<double> t_request, t_looked, t_floor, r_request, r_looked;
  const std::function<void()> ops[3] = {request, looked, floor};
  for (size_t turn = 0; turn < kLookups; ++turn) {
    i = turn % urls.size();
    double t[3];
    for (size_t k = 0; k < 3; ++k) {
      const size_t op = (turn + k) % 3;
      t[op] = seconds_of(ops[op]);
    }
    t_request.push_back(t[0]);
    t_looked.push_back(t[1]);
    t_floor.push_back(t[2]);
    r_request.push_back(t[0] / t[2]);
    r_looked.push_back(t[1] / t[2]);
  }

  // The search.
  std::vector<double> t_search, t_trusted, r_search;
  const auto search = [&](bool new_round) {
    if (new_round) quillory::recheck_dictionary_files();
    sink += quillory::search_headwords(state, "word0123", false).size();
  };
  search(true);  // every pool thread that takes part opens its readers
  search(true);
  for (size_t turn = 0; turn < kSearches; ++turn) {
    double t[2];
    for (size_t k = 0; k < 2; ++k) {
      const size_t op = (turn + k) % 2;
      t[op] = seconds_of([&] { search(op == 0); });
    }
    t_search.push_back(t[0]);
    t_trusted.push_back(t[1]);
    r_search.push_back(t[0] / t[1]);
  }

  std::printf("\nA dictionary's files looked at: warm /entry/ look-up (%zu iterations) and the headword "
              "search over 3 x %zu entries (%zu iterations)\n\n",
              kLookups, kSearchEntries, kSearches);
  std::printf("| %-34s | %13s | %13s | %7s |\n", "figure", "median", "floor", "ratio");
  std::printf("|%s|%s|%s|%s|\n", std::string(36, '-').c_str(), std::string(15, '-').c_str(),
              std::string(15, '-').c_str(), std::string(9, '-').c_str());
  row("look-up, reader trusted", median(t_request), median(t_floor), median(r_request));
  row("look-up, files looked at first", median(t_looked), median(t_floor), median(r_looked));
  row("search, files looked at first", median(t_search), median(t_trusted), median(r_search));
  std::printf("(sink %zu)\n", sink % 10);
  quillory::thread_reader_cache().clear();
  return 0;
}

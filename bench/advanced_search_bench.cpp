// The full-text advanced search over the 1,000,000-entry benchmark dictionary, measured as the
// application runs it: the advanced_search command with scope "fulltext", its one worker on a
// thread of its own (opening the dictionary, every entry's HTML, html_to_text, the pattern,
// the batches to a page that drops them), until the worker lets go of the job.
//
//   search    MB/s of record HTML scanned (the entries' HTML, summed once beforehand), for a
//             literal and for a class-heavy pattern, against the MB/s of only reading and
//             zlib-inflating every record block of the same file (pread into reused buffers).
//             Every iteration times the searches and the floor back to back, in turns; the
//             table gives the medians and the median of the per-iteration ratios.
//   memory    resident memory of a fresh child process just before a search and once the
//             search has ended and its worker thread is gone: after the first search of the
//             process and after a later one.
//
// Google Benchmark's own flags apply (--benchmark_filter=...); --no-memory skips the child.
// --profile instead times the worker's stages alone on this thread (reading every entry's
// HTML, html_to_text on it, each pattern on the text), to see where the time goes.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/base/regex.h"
#include "app/commands/advanced_search_command.h"
#include "app/dict/reader_cache.h"
#include "app/html/html_to_text.h"
#include "app/state/app_state.h"
#include "bench/bench_dicts.h"
#include "bench/bench_support.h"
#include "bench/raw_blocks.h"
#include "mdx/readers/mdx_reader.h"
#include "tests/fixtures/mdict_writer.h"

namespace {

using bench::Clock;
using bench::cpu_seconds_of;
using bench::die;
using bench::format;
using bench::kMiB;
using bench::median;
using bench::memory_now;
using bench::MemoryUse;
using bench::mib;
using bench::must;
using bench::seconds_of;
using bench::self_path;

constexpr int kIterations = 5;
constexpr int kWarmSearches = 3;  // searches before the later memory figure
constexpr double kTarget = 0.40;  // the literal's share of raw decompression throughput

struct Pattern {
  std::string label;
  std::string text;
  bool has_target;
};

// A word of the generated definitions (a few thousand records hold it) and a pattern of
// classes only, which gives the matcher no literal to skip ahead by.
const std::vector<Pattern>& patterns() {
  static const std::vector<Pattern> p = {
      {"literal", "ceandshaption", true},
      {"classes", "\\b[bcdfgpt][aeiou]{2}[rnst][^\\s<>]?[aeiouy]\\b", false},
  };
  return p;
}

std::string ms(double seconds) { return format("%.0f ms", seconds * 1e3); }
std::string mbps(double bytes, double seconds) { return format("%.0f MB/s", bytes / 1e6 / seconds); }
// ---- the dictionary and the search ---------------------------------------------------------

struct Dictionary {
  bench::DictionaryDef def;
  std::string path;
};

Dictionary the_dictionary() {
  for (const bench::DictionaryDef& def : bench::standard_dictionaries()) {
    if (def.entries != 1000000) continue;
    bool generated = false;
    const auto t0 = Clock::now();
    std::fprintf(stderr, "dictionary %s ... ", def.name.c_str());
    std::string path = must(bench::ensure_dictionary(def, &generated), "generate " + def.name);
    std::fprintf(stderr, "%s (%.1f s)\n", generated ? "generated" : "cached",
                 std::chrono::duration<double>(Clock::now() - t0).count());
    return {def, std::move(path)};
  }
  die("no 1,000,000-entry dictionary in the standard set");
}

// The page: counts the calls and keeps nothing, as the real page's channel keeps nothing here.
class DroppingPage : public quillory::AppHandle {
 public:
  quillory::TextResult<void> emit(std::string_view, std::string_view) override { return {}; }
  void pick_files(quillory::FileDialogFilter, FilesPicked) override {}
  void pick_folder(FolderPicked) override {}
  bool open_devtools(std::string_view) override { return false; }
  bool bring_to_front(std::string_view) override { return false; }
};

struct SearchSetup {
  explicit SearchSetup(const Dictionary& d) : path(d.path) {
    quillory::AppConfig config;
    config.all_dicts.push_back({d.path, d.def.name});
    state = std::make_shared<quillory::AppState>(dir.path(), std::move(config),
                                                 quillory::VariantTable{}, dir.file("quillory.log"));
  }

  // One search as the command starts it, until its worker lets go of the job; returns the hits.
  size_t search(const std::string& pattern) {
    auto released = std::make_shared<std::promise<void>>();
    std::future<void> ended = released->get_future();
    {
      std::shared_ptr<quillory::AppHandle> handle(&page, [released](quillory::AppHandle*) {
        released->set_value();
      });
      const nlohmann::json answer =
          quillory::advanced_search(state, handle, pattern, quillory::kFulltextScope, false, {path});
      if (answer.value("ok", false) != true) die("the search was refused: " + answer.dump());
    }
    ended.wait();
    if (!state->pending_errors.lock()->empty()) die("the search reported an error");
    return state->results.lock()->size();
  }

  fixtures::TempDir dir;
  std::string path;
  std::shared_ptr<quillory::AppState> state;
  DroppingPage page;
};

std::unique_ptr<mdx::MdxReader> open_reader(const std::string& path) {
  quillory::TextResult<std::unique_ptr<mdx::MdxReader>> reader = quillory::open_dict_reader(path);
  if (!reader.has_value()) die(reader.error());
  return std::move(reader).value();
}

// Calls fn(html) for every entry's HTML, in entry order, as the worker reads them.
void for_each_html(mdx::MdxReader& reader, const std::function<void(const std::string&)>& fn) {
  for (int64_t start = 0; start < reader.entry_count(); start += quillory::kAdvancedRunLength) {
    for (const mdx::KeyEntry& e :
         must(reader.list_entries(start, quillory::kAdvancedRunLength), "list_entries")) {
      fn(must(reader.entry_html(e), "entry_html"));
    }
  }
  reader.clear_caches();
}

quillory::Regex must_regex(const std::string& pattern, const quillory::RegexOptions& options) {
  quillory::RegexResult<quillory::Regex> re = quillory::Regex::compile(pattern, options);
  if (!re.has_value()) die("pattern " + pattern + ": " + re.error().describe());
  return std::move(re).value();
}

uint64_t html_bytes(const std::string& path) {
  std::unique_ptr<mdx::MdxReader> reader = open_reader(path);
  uint64_t bytes = 0;
  for_each_html(*reader, [&](const std::string& html) { bytes += html.size(); });
  return bytes;
}

// ---- results -------------------------------------------------------------------------------

struct Row {
  std::string figure;
  std::string measured;
  std::string floor;
  std::string ratio;
  std::string target;
  std::string met;
  std::string note;
};

std::vector<Row>& rows() {
  static std::vector<Row> r;
  return r;
}

void register_search(const Dictionary& d) {
  benchmark::RegisterBenchmark(("fulltext/" + d.def.name).c_str(), [&d](benchmark::State& state) {
    SearchSetup setup(d);
    std::unique_ptr<mdx::MdxReader> reader = open_reader(d.path);
    const bench::BlockMap map = bench::BlockMap::of(reader->db());
    reader.reset();
    bench::RawBlocks raw(d.path);
    const uint64_t scanned = html_bytes(d.path);
    const size_t n = patterns().size();
    std::vector<size_t> hits(n);
    size_t sink = 0;
    auto floor = [&] { sink += bench::inflate_all(raw, map, map.record_blocks); };
    // Warm the page cache, the allocator and the shared expressions.
    floor();
    for (size_t p = 0; p < n; ++p) hits[p] = setup.search(patterns()[p].text);

    std::vector<double> floor_times;
    std::vector<std::vector<double>> times(n), ratios(n);
    bool floor_first = true;
    for (auto _ : state) {
      double f = 0;
      if (floor_first) f = seconds_of(floor);
      double total = 0;
      for (size_t p = 0; p < n; ++p) {
        const double s = seconds_of([&] { hits[p] = setup.search(patterns()[p].text); });
        times[p].push_back(s);
        total += s;
      }
      if (!floor_first) f = seconds_of(floor);
      floor_first = !floor_first;
      floor_times.push_back(f);
      for (size_t p = 0; p < n; ++p) ratios[p].push_back(f / times[p].back());
      state.SetIterationTime(total + f);
    }
    benchmark::DoNotOptimize(sink);

    const double floor_s = median(floor_times);
    const double decoded = static_cast<double>(map.record_bytes);
    for (size_t p = 0; p < n; ++p) {
      const Pattern& pattern = patterns()[p];
      const double share = median(ratios[p]);
      state.counters[pattern.label + "_share"] = share;
      rows().push_back({"search, " + pattern.label,
                        mbps(static_cast<double>(scanned), median(times[p])),
                        mbps(decoded, floor_s), format("%.0f%%", share * 100),
                        pattern.has_target ? format(">= %.0f%%", kTarget * 100) : "-",
                        pattern.has_target ? (share >= kTarget ? "yes" : "NO") : "-",
                        "`" + pattern.text + "`: " + std::to_string(hits[p]) + " hits, " +
                            ms(median(times[p])) + " vs " + ms(floor_s) + " for " +
                            std::to_string(map.record_blocks.size()) + " record blocks; " +
                            format("%.0f MB", static_cast<double>(scanned) / 1e6) +
                            " of HTML"});
    }
  })->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kIterations);
}

// ---- memory, in a fresh process ------------------------------------------------------------

size_t thread_count() {
  size_t n = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (const dirent* e = ::readdir(dir)) n += e->d_name[0] != '.';
    ::closedir(dir);
  }
  return n;
}

// The job is released just before the worker's thread ends; its reader closes with the thread.
void wait_for_threads(size_t n) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (thread_count() > n) {
    if (Clock::now() > deadline) die("the worker thread did not end");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Runs in the child: the first search, a few more, then one measured later search. Prints the
// resident and heap bytes before and after the first and the later one, and the hits held.
int memory_probe() {
  const Dictionary d = the_dictionary();
  SearchSetup setup(d);
  const std::string& pattern = patterns().front().text;
  const size_t threads = thread_count();
  auto measured_search = [&](MemoryUse& before, MemoryUse& after) {
    before = memory_now();
    const size_t hits = setup.search(pattern);
    wait_for_threads(threads);
    after = memory_now();
    return hits;
  };
  MemoryUse first_before, first_after, later_before, later_after;
  measured_search(first_before, first_after);
  for (int i = 0; i < kWarmSearches; ++i) {
    setup.search(pattern);
    wait_for_threads(threads);
  }
  const size_t hits = measured_search(later_before, later_after);
  std::printf("%ld %ld %ld %ld %ld %ld %ld %ld %zu\n", first_before.rss, first_before.heap,
              first_after.rss, first_after.heap, later_before.rss,
              later_before.heap, later_after.rss, later_after.heap, hits);
  return 0;
}

void measure_memory() {
  const std::string command = "'" + self_path() + "' --advanced-memory-probe 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) die("cannot start the memory probe");
  MemoryUse first_before, first_after, later_before, later_after;
  size_t hits = 0;
  const int got = std::fscanf(pipe, "%ld %ld %ld %ld %ld %ld %ld %ld %zu", &first_before.rss,
                              &first_before.heap, &first_after.rss, &first_after.heap,
                              &later_before.rss, &later_before.heap, &later_after.rss,
                              &later_after.heap, &hits);
  if (::pclose(pipe) != 0 || got != 9) die("the memory probe failed");

  auto row = [&](const std::string& figure, const MemoryUse& before, const MemoryUse& after,
                 const std::string& target, bool met, const std::string& what) {
    const long growth = after.rss - before.rss;
    const long heap = after.heap - before.heap;
    rows().push_back({figure, mib(after.rss), mib(before.rss),
                      (growth >= 0 ? "+" : "") + mib(growth), target, met ? "yes" : "NO",
                      "resident after / before " + what + " (heap " + (heap >= 0 ? "+" : "") +
                          mib(heap) + "); " + std::to_string(hits) + " results held"});
  };
  // The first search of a process also leaves the allocator its worker thread's arena, which
  // later workers reuse; what must come back is the memory of a search once that is there.
  row("memory, first search", first_before, first_after, "arena", true,
      "the process's first search");
  const long later_growth = later_after.rss - later_before.rss;
  row("memory, later search", later_before, later_after, "<= 2 MB", later_growth <= 2 * kMiB,
      "a search after " + std::to_string(kWarmSearches + 1) + " others");
}

// ---- the table -----------------------------------------------------------------------------

void print_table(const Dictionary& d) {
  std::printf("\nAdvanced search benchmark: %u cores; %s, engine %d, %s, %zu entries\n",
              std::thread::hardware_concurrency(), d.def.name.c_str(), d.def.engine,
              d.def.encoding.c_str(), d.def.entries);
  std::printf("\n| %-22s | %-10s | %-10s | %-8s | %-7s | %-4s | %s |\n", "figure", "measured",
              "floor", "ratio", "target", "met", "note");
  std::printf("|%s|%s|%s|%s|%s|%s|---|\n", std::string(24, '-').c_str(),
              std::string(12, '-').c_str(), std::string(12, '-').c_str(),
              std::string(10, '-').c_str(), std::string(9, '-').c_str(),
              std::string(6, '-').c_str());
  for (const Row& r : rows()) {
    std::printf("| %-22s | %-10s | %-10s | %-8s | %-7s | %-4s | %s |\n", r.figure.c_str(),
                r.measured.c_str(), r.floor.c_str(), r.ratio.c_str(), r.target.c_str(),
                r.met.c_str(), r.note.c_str());
  }
  std::fflush(stdout);
}

// The worker's stages one by one on this thread, each over the whole dictionary (best CPU time
// of a few): the record blocks alone, every entry's HTML, html_to_text on it, and each pattern
// over the texts, which are kept in memory for that.
int profile_run() {
  constexpr int kRepeats = 3;
  const Dictionary d = the_dictionary();
  std::unique_ptr<mdx::MdxReader> reader = open_reader(d.path);
  const bench::BlockMap map = bench::BlockMap::of(reader->db());
  bench::RawBlocks raw(d.path);
  std::vector<std::string> html;
  html.reserve(static_cast<size_t>(reader->entry_count()));
  for_each_html(*reader, [&](const std::string& h) { html.push_back(h); });
  std::vector<std::string> texts(html.size());
  size_t sink = 0;
  auto best = [&](const std::function<void()>& f) {
    double b = 1e9;
    for (int i = 0; i < kRepeats; ++i) b = std::min(b, cpu_seconds_of(f));
    return b;
  };
  const double floor = best([&] { sink += bench::inflate_all(raw, map, map.record_blocks); });
  const double read = best([&] {
    for_each_html(*reader, [&](const std::string& h) { sink += h.size(); });
  });
  const double to_text = best([&] {
    for (size_t i = 0; i < html.size(); ++i) texts[i] = quillory::html_to_text(html[i]);
  });
  std::printf("record blocks inflated %s; every entry's HTML read %s (%.2fx); html_to_text %s\n",
              ms(floor).c_str(), ms(read).c_str(), read / floor, ms(to_text).c_str());
  for (const Pattern& p : patterns()) {
    quillory::RegexOptions options;
    options.caseless = true;
    const quillory::Regex re = must_regex(p.text, options);
    size_t hits = 0;
    const double match = best([&] {
      hits = 0;
      for (const std::string& t : texts) hits += re.search(t).value_or(false);
    });
    std::printf("pattern %-8s %s over the texts, %zu hits\n", p.label.c_str(), ms(match).c_str(),
                hits);
  }
  benchmark::DoNotOptimize(sink);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--advanced-memory-probe") == 0) return memory_probe();
  if (argc == 2 && std::strcmp(argv[1], "--profile") == 0) return profile_run();
  benchmark::Initialize(&argc, argv);
  bool memory = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-memory") == 0) memory = false;
  }
  const Dictionary d = the_dictionary();
  register_search(d);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (memory) measure_memory();
  print_table(d);
  return 0;
}

// The headword search over a group of the three engine-2 benchmark dictionaries (1,000,000,
// 200,000 and 50,000 entries), measured as the application runs it: headword_search_thread on
// this thread, the per-dictionary scans on the search pool with its threads' cached readers,
// the merge, the ordering and the publishing to a recording page.
//
//   search    one whole search, against its floor: decompressing every key block of the three
//             dictionaries, one dictionary per task on a pool of the same shape, in parallel,
//             so the pool's parallelism counts on both sides. Every iteration times the two
//             back to back (in alternating order); the table reports the median ratio.
//   memory    resident memory just before a search and after it returns, in a fresh child
//             process: once from a cold start (the first search opens the pool's readers,
//             which stay cached by design) and once warm (that search's readers already open).
//
// Google Benchmark's own flags apply (--benchmark_filter=...); --no-memory skips the child.
// --main-road FOLDER sets up the search half of bench/main_road_bench.py and times a search
// for every line it reads.
// --profile instead prints each dictionary's floor and scan alone and the searches' best time
// and CPU time outside the scans, quickly enough to run under valgrind --tool=callgrind.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>

#include "app/commands/search_command.h"
#include "app/config/config_file.h"
#include "app/dict/headword_search.h"
#include "app/dict/reader_cache.h"
#include "app/state/app_state.h"
#include "bench/bench_dicts.h"
#include "bench/bench_support.h"
#include "mdx/readers/mdx_reader.h"
#include "mdx/readers/zdb_reader.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/support/recording_app_handle.h"

namespace {

using bench::Clock;

constexpr std::string_view kKeyword = "st";  // the keyword of quillory_bench's scan
constexpr int kIterations = 15;
constexpr int kWarmSearches = 4;  // searches before the warm memory figure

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

std::string ms(double seconds) { return format("%.2f ms", seconds * 1e3); }

// ---- the dictionaries ----------------------------------------------------------------------

struct GroupDict {
  bench::DictionaryDef def;
  std::string path;  // absolute: the dictionary id
};

// The engine-2 dictionaries of the standard set, generated when the cache lacks them.
std::vector<GroupDict> group_dictionaries() {
  std::vector<GroupDict> group;
  for (const bench::DictionaryDef& def : bench::standard_dictionaries()) {
    if (def.engine != 2) continue;
    bool generated = false;
    const auto t0 = Clock::now();
    std::fprintf(stderr, "dictionary %s ... ", def.name.c_str());
    std::string path = must(bench::ensure_dictionary(def, &generated), "generate " + def.name);
    std::fprintf(stderr, "%s (%.1f s)\n", generated ? "generated" : "cached",
                 std::chrono::duration<double>(Clock::now() - t0).count());
    group.push_back({def, std::move(path)});
  }
  return group;
}

// A state whose current group is the dictionaries, in a temporary base folder.
struct SearchSetup {
  explicit SearchSetup(const std::vector<GroupDict>& group) {
    quillory::AppConfig config;
    std::vector<std::string> ids;
    for (const GroupDict& d : group) {
      ids.push_back(d.path);
      config.all_dicts.push_back({d.path, d.def.name});
    }
    config.groups.insert_or_assign("bench", std::move(ids));
    config.current_group = "bench";
    state = std::make_shared<quillory::AppState>(dir.path(), std::move(config),
                                                 quillory::VariantTable{}, dir.file("quillory.log"));
  }

  // One search as the search command runs it; returns the number of results published.
  size_t search(std::string_view keyword = kKeyword) {
    const uint64_t generation = ++state->search_generation;
    quillory::headword_search_thread(
        quillory::HeadwordSearchJob{app, std::string(keyword), state, generation, false});
    // Checked without parsing the payload, which would cost as much as the search's tail.
    const std::vector<quillory::RecordingAppHandle::Event> events = app->events();
    constexpr std::string_view kUpdate = "{\"fn\":\"updateResults\"";
    if (events.empty() || events.front().payload.compare(0, kUpdate.size(), kUpdate) != 0) {
      die("the search published no results");
    }
    app->clear();  // the real page keeps nothing; the recording would pile up otherwise
    return state->results.lock()->size();
  }

  fixtures::TempDir dir;
  std::shared_ptr<quillory::AppState> state;
  std::shared_ptr<quillory::RecordingAppHandle> app =
      std::make_shared<quillory::RecordingAppHandle>();
};

// ---- the floor -----------------------------------------------------------------------------

// Every key block of one dictionary, read with pread and inflated with zlib into reused
// buffers: the work no scan of its headwords can avoid.
class KeyBlockFloor {
 public:
  explicit KeyBlockFloor(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) die("cannot open " + path);
    mdx::ZdbReader db = must(mdx::ZdbReader::open_file(path), "open " + path);
    for (const mdx::KeyBlockInfo& b : db.key_block_index().blocks()) {
      blocks_.push_back(
          {db.key_blocks_offset() + b.block_offset, b.compressed_size, b.decompressed_size});
      decoded_bytes_ += b.decompressed_size;
    }
  }
  ~KeyBlockFloor() { ::close(fd_); }
  KeyBlockFloor(const KeyBlockFloor&) = delete;
  KeyBlockFloor& operator=(const KeyBlockFloor&) = delete;

  size_t block_count() const { return blocks_.size(); }
  uint64_t decoded_bytes() const { return decoded_bytes_; }

  // Returns the bytes inflated, so the work cannot be optimised away.
  uint64_t run() {
    constexpr size_t kHead = 8;  // the storage block head before the zlib stream
    uint64_t total = 0;
    for (const Block& b : blocks_) {
      in_.resize(b.stored);
      if (::pread(fd_, in_.data(), b.stored, static_cast<off_t>(b.offset)) !=
          static_cast<ssize_t>(b.stored)) {
        die("short read");
      }
      if (b.stored < kHead || static_cast<uint8_t>(in_[0]) != 0x02) {
        die("the floor expects plain zlib blocks");
      }
      out_.resize(b.decompressed);
      uLongf out_size = static_cast<uLongf>(b.decompressed);
      const int rc = ::uncompress(reinterpret_cast<Bytef*>(out_.data()), &out_size,
                                  reinterpret_cast<const Bytef*>(in_.data() + kHead),
                                  static_cast<uLong>(b.stored - kHead));
      if (rc != Z_OK) die("inflate failed: " + std::to_string(rc));
      total += out_size;
    }
    return total;
  }

 private:
  struct Block {
    uint64_t offset;
    uint64_t stored;
    uint64_t decompressed;
  };
  int fd_;
  std::vector<Block> blocks_;
  uint64_t decoded_bytes_ = 0;
  std::string in_;
  std::string out_;
};

// The floor of the group: every dictionary's KeyBlockFloor as one task on a pool made like the
// search's (default concurrency, TBB's one slot for a caller left empty), handed over the same way.
class GroupFloor {
 public:
  explicit GroupFloor(const std::vector<GroupDict>& group) : arena_(tbb::task_arena::automatic, 1) {
    for (const GroupDict& d : group) floors_.push_back(std::make_unique<KeyBlockFloor>(d.path));
    arena_.initialize();
  }

  const std::vector<std::unique_ptr<KeyBlockFloor>>& floors() const { return floors_; }

  uint64_t run() {
    std::vector<uint64_t> bytes(floors_.size());
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    arena_.enqueue([&] {
      tbb::parallel_for(
          tbb::blocked_range<size_t>(0, floors_.size(), 1),
          [&](const tbb::blocked_range<size_t>& range) {
            for (size_t i = range.begin(); i != range.end(); ++i) bytes[i] = floors_[i]->run();
          },
          tbb::simple_partitioner());
      done.set_value();
    });
    finished.get();
    uint64_t total = 0;
    for (uint64_t b : bytes) total += b;
    return total;
  }

 private:
  std::vector<std::unique_ptr<KeyBlockFloor>> floors_;
  tbb::task_arena arena_;
};

// ---- results -------------------------------------------------------------------------------

struct Row {
  std::string figure;
  std::string dictionary;
  std::string measured;
  std::string floor;
  std::string ratio_text;
  std::string target;
  bool met = false;
  std::string note;
};

std::vector<Row>& rows() {
  static std::vector<Row> r;
  return r;
}

// "1m + 200k + 50k".
std::string group_name(const std::vector<GroupDict>& group) {
  std::string name;
  for (const GroupDict& d : group) {
    if (!name.empty()) name += " + ";
    const size_t n = d.def.entries;
    name += n % 1000000 == 0 ? std::to_string(n / 1000000) + "m" : std::to_string(n / 1000) + "k";
  }
  return name;
}

void register_search(const std::vector<GroupDict>& group) {
  benchmark::RegisterBenchmark(("search/" + group_name(group)).c_str(), [&group](benchmark::State& state) {
    SearchSetup setup(group);
    GroupFloor floor(group);
    size_t found = 0;
    uint64_t sink = 0;
    // Warm the page cache, the allocator and the pool's readers for both sides.
    found = setup.search();
    sink += floor.run();

    std::vector<double> s_times, f_times, ratios;
    bool search_first = true;
    for (auto _ : state) {
      double s, f;
      if (search_first) {
        s = seconds_of([&] { found = setup.search(); });
        f = seconds_of([&] { sink += floor.run(); });
      } else {
        f = seconds_of([&] { sink += floor.run(); });
        s = seconds_of([&] { found = setup.search(); });
      }
      search_first = !search_first;
      state.SetIterationTime(s);
      s_times.push_back(s);
      f_times.push_back(f);
      ratios.push_back(s / f);
    }
    benchmark::DoNotOptimize(sink);

    const double ratio = median(ratios);
    size_t blocks = 0;
    uint64_t decoded = 0;
    for (const auto& f : floor.floors()) {
      blocks += f->block_count();
      decoded += f->decoded_bytes();
    }
    state.counters["floor_ms"] = median(f_times) * 1e3;
    state.counters["ratio"] = ratio;
    state.counters["results"] = static_cast<double>(found);
    rows().push_back({"headword search", group_name(group), ms(median(s_times)), ms(median(f_times)),
                      format("%.2fx", ratio), "<= 1.0x", ratio <= 1.0,
                      std::to_string(blocks) + " key blocks, " +
                          format("%.1f MB", static_cast<double>(decoded) / 1e6) + " decoded; " +
                          std::to_string(found) + " results for \"" + std::string(kKeyword) +
                          "\"; min " + ms(*std::min_element(s_times.begin(), s_times.end())) +
                          " / " + ms(*std::min_element(f_times.begin(), f_times.end()))});
  })->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kIterations);
}

// ---- memory, in a fresh process ------------------------------------------------------------

// Runs in the child: a cold search, a few more, then one measured warm search. Prints the
// resident and heap bytes before and after the cold and the warm search, and the results.
int memory_probe() {
  const std::vector<GroupDict> group = group_dictionaries();
  SearchSetup setup(group);
  const MemoryUse cold_before = memory_now();
  setup.search();
  const MemoryUse cold_after = memory_now();
  for (int i = 0; i < kWarmSearches; ++i) setup.search();
  const MemoryUse warm_before = memory_now();
  const size_t found = setup.search();
  const MemoryUse warm_after = memory_now();
  std::printf("%ld %ld %ld %ld %ld %ld %ld %ld %zu\n", cold_before.rss, cold_before.heap,
              cold_after.rss, cold_after.heap, warm_before.rss, warm_before.heap, warm_after.rss,
              warm_after.heap, found);
  return 0;
}

void measure_memory(const std::vector<GroupDict>& group) {
  const std::string command = "'" + self_path() + "' --headword-memory-probe 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) die("cannot start the memory probe");
  MemoryUse cold_before, cold_after, warm_before, warm_after;
  size_t found = 0;
  const int got = std::fscanf(pipe, "%ld %ld %ld %ld %ld %ld %ld %ld %zu", &cold_before.rss,
                              &cold_before.heap, &cold_after.rss, &cold_after.heap,
                              &warm_before.rss, &warm_before.heap, &warm_after.rss,
                              &warm_after.heap, &found);
  if (::pclose(pipe) != 0 || got != 9) die("the memory probe failed");

  const std::string name = group_name(group);
  const long cold_growth = cold_after.rss - cold_before.rss;
  const long warm_growth = warm_after.rss - warm_before.rss;
  rows().push_back({"memory, first search", name, mib(cold_after.rss), mib(cold_before.rss),
                    "+" + mib(cold_growth), "readers", true,
                    "resident after / before; the pool keeps the readers it opened (heap +" +
                        mib(cold_after.heap - cold_before.heap) + ")"});
  rows().push_back({"memory, warm search", name, mib(warm_after.rss), mib(warm_before.rss),
                    (warm_growth >= 0 ? "+" : "") + mib(warm_growth), "<= 5 MB",
                    warm_growth <= 5 * kMiB,
                    "resident after / before, after " + std::to_string(kWarmSearches + 1) +
                        " earlier searches (heap " +
                        (warm_after.heap >= warm_before.heap ? "+" : "") +
                        mib(warm_after.heap - warm_before.heap) + "); " + std::to_string(found) +
                        " results held"});
}

// ---- the table -----------------------------------------------------------------------------

void print_table(const std::vector<GroupDict>& group) {
  std::printf("\nHeadword search benchmark: %u cores, pool of %d threads\n",
              std::thread::hardware_concurrency(), tbb::this_task_arena::max_concurrency());
  for (const GroupDict& d : group) {
    std::printf("  %-18s engine %d, %s, %zu entries\n", d.def.name.c_str(), d.def.engine,
                d.def.encoding.c_str(), d.def.entries);
  }
  std::printf("\n| %-20s | %-15s | %-11s | %-11s | %-8s | %-8s | %-4s | %s |\n", "figure",
              "dictionaries", "measured", "floor", "ratio", "target", "met", "note");
  std::printf("|%s|%s|%s|%s|%s|%s|%s|---|\n", std::string(22, '-').c_str(),
              std::string(17, '-').c_str(), std::string(13, '-').c_str(),
              std::string(13, '-').c_str(), std::string(10, '-').c_str(),
              std::string(10, '-').c_str(), std::string(6, '-').c_str());
  for (const Row& r : rows()) {
    std::printf("| %-20s | %-15s | %-11s | %-11s | %-8s | %-8s | %-4s | %s |\n", r.figure.c_str(),
                r.dictionary.c_str(), r.measured.c_str(), r.floor.c_str(), r.ratio_text.c_str(),
                r.target.c_str(), r.met ? "yes" : "NO", r.note.c_str());
  }
  std::fflush(stdout);
}

// For a profiler, and to see where a search's time goes: each dictionary's floor and scan alone
// on this thread (best CPU time of a few), then whole searches (wall time, and this thread's
// CPU time, which is the search's merge, ordering and publishing: it only waits during the
// scans).
int profile_run() {
  constexpr int kRepeats = 5;
  const std::vector<GroupDict> group = group_dictionaries();
  SearchSetup setup(group);
  const quillory::HeadwordMatcher matcher{{std::string(kKeyword)}, std::nullopt};
  for (const GroupDict& d : group) {
    KeyBlockFloor floor(d.path);
    quillory::FailedDicts failed;
    const double first = cpu_seconds_of([&] {
      quillory::scan_dictionary_headwords(matcher, *setup.state, failed, d.path);  // opens it
    });
    double best_floor = 1e9, best_scan = 1e9;
    size_t hits = 0;
    uint64_t sink = 0;
    for (int i = 0; i < kRepeats; ++i) {
      best_floor = std::min(best_floor, cpu_seconds_of([&] { sink += floor.run(); }));
      best_scan = std::min(best_scan, cpu_seconds_of([&] {
        hits = quillory::scan_dictionary_headwords(matcher, *setup.state, failed, d.path).size();
      }));
    }
    benchmark::DoNotOptimize(sink);
    std::printf("%-18s floor %s, scan %s (%.2fx), opening about %s, %zu hits\n",
                d.def.name.c_str(), ms(best_floor).c_str(), ms(best_scan).c_str(),
                best_scan / best_floor, ms(first - best_scan).c_str(), hits);
  }
  quillory::thread_reader_cache().clear();  // the searches scan on the pool, not here
  double best_wall = 1e9, best_cpu = 1e9;
  size_t found = 0;
  for (int i = 0; i < kRepeats; ++i) {
    double cpu = 0;
    best_wall = std::min(best_wall, seconds_of([&] { cpu = cpu_seconds_of([&] { found = setup.search(); }); }));
    best_cpu = std::min(best_cpu, cpu);
  }
  std::printf("search: best %s, of which merge, order and publish %s CPU; %zu results\n",
              ms(best_wall).c_str(), ms(best_cpu).c_str(), found);
  return 0;
}

// ---- the search half of bench/main_road_bench.py ------------------------------------------

// The main road's group: all four standard dictionaries (engine 3 included).
std::vector<GroupDict> main_road_dictionaries() {
  std::vector<GroupDict> group;
  for (const bench::DictionaryDef& def : bench::standard_dictionaries()) {
    group.push_back({def, must(bench::ensure_dictionary(def), "generate " + def.name)});
  }
  return group;
}

// A plain headword of six letters or more that every dictionary of the group holds, so that
// the page shows one entry frame per dictionary and the search lists few other headwords: the
// first such headword of the smallest dictionary, in generation order.
std::string main_road_keyword(const std::vector<GroupDict>& group) {
  const GroupDict& smallest = *std::min_element(group.begin(), group.end(), [](const GroupDict& a, const GroupDict& b) {
    return a.def.entries < b.def.entries;
  });
  std::vector<std::unique_ptr<mdx::MdxReader>> readers;
  for (const GroupDict& d : group) {
    quillory::TextResult<std::unique_ptr<mdx::MdxReader>> reader = quillory::open_dict_reader(d.path);
    if (!reader.has_value()) die(reader.error());
    readers.push_back(std::move(reader).value());
  }
  for (const fixtures::Entry& entry : bench::generate_entries(smallest.def)) {
    const std::string& key = entry.key;
    if (key.size() < 6 || !std::all_of(key.begin(), key.end(), [](char c) { return c >= 'a' && c <= 'z'; })) continue;
    const bool everywhere = std::all_of(readers.begin(), readers.end(), [&](const auto& reader) {
      mdx::Result<std::optional<mdx::KeyEntry>> found = reader->db().find(key, false, false, true);
      return found.has_value() && found->has_value() && (*found)->key_text == key;
    });
    if (everywhere) return key;
  }
  die("no headword that every dictionary of the group holds");
}

// For bench/main_road_bench.py: writes FOLDER/dict_groups.json with the four dictionaries as
// the current group, picks the keyword, runs one search (which opens the pool's readers) and
// prints {"keyword", "results", "dicts"} as one JSON line. Then, for every line read from
// standard input, times one more search (warm, as the program runs its searches after the
// first) and prints {"search_ms"}: the window's benchmark asks for them between its own
// measurements, so the two take turns on the same machine.
int main_road_run(const std::string& folder) {
  const std::vector<GroupDict> group = main_road_dictionaries();
  const std::string keyword = main_road_keyword(group);
  SearchSetup setup(group);
  const size_t found = setup.search(keyword);
  const auto text = quillory::serialize_config(*setup.state->config.lock());
  if (!text) die(text.error());
  std::ofstream(folder + "/dict_groups.json") << *text;
  std::printf("{\"keyword\": \"%s\", \"results\": %zu, \"dicts\": %zu}\n", keyword.c_str(), found, group.size());
  std::fflush(stdout);
  for (std::string line; std::getline(std::cin, line);) {
    const double seconds = seconds_of([&] { setup.search(keyword); });
    std::printf("{\"search_ms\": %.3f}\n", seconds * 1e3);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--main-road") == 0) return main_road_run(argv[2]);
  if (argc == 2 && std::strcmp(argv[1], "--headword-memory-probe") == 0) return memory_probe();
  if (argc == 2 && std::strcmp(argv[1], "--profile") == 0) return profile_run();
  benchmark::Initialize(&argc, argv);
  bool memory = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-memory") == 0) memory = false;
  }
  const std::vector<GroupDict> group = group_dictionaries();
  register_search(group);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (memory) measure_memory(group);
  print_table(group);
  return 0;
}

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

// Runs body(i) for every i below n as tasks on the arena, one at a time per task, and waits.
template <typename Body>
void run_each_on(tbb::task_arena& arena, size_t n, const Body& body) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  arena.enqueue([&] {
    tbb::parallel_for(
        tbb::blocked_range<size_t>(0, n, 1),
        [&](const tbb::blocked_range<size_t>& range) {
          for (size_t i = range.begin(); i != range.end(); ++i) body(i);
        },
        tbb::simple_partitioner());
    done.set_value();
  });
  finished.get();
}

// The measured operation and its floor, timed back to back in alternating order.
struct Turns {
  std::vector<double> measured, floor, ratios;
};

Turns take_turns(benchmark::State& state, const std::function<void()>& measured,
                 const std::function<void()>& floor) {
  Turns turns;
  bool measured_first = true;
  for (auto _ : state) {
    double m, f;
    if (measured_first) {
      m = seconds_of(measured);
      f = seconds_of(floor);
    } else {
      f = seconds_of(floor);
      m = seconds_of(measured);
    }
    measured_first = !measured_first;
    state.SetIterationTime(m);
    turns.measured.push_back(m);
    turns.floor.push_back(f);
    turns.ratios.push_back(m / f);
  }
  return turns;
}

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
    run_each_on(arena_, floors_.size(), [&](size_t i) { bytes[i] = floors_[i]->run(); });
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

// A scan of every entry of every dictionary with the search's prefix test, one dictionary per
// task on a pool made like the search's: what the search did before it read only the blocks
// that can hold a hit, and what the advanced search's headword mode still does.
class GroupFullScan {
 public:
  GroupFullScan(const std::vector<GroupDict>& group, std::string_view keyword)
      : arena_(tbb::task_arena::automatic, 1), matcher_{{std::string(keyword)}, std::nullopt} {
    for (const GroupDict& d : group) {
      quillory::TextResult<std::unique_ptr<mdx::MdxReader>> reader = quillory::open_dict_reader(d.path);
      if (!reader.has_value()) die(reader.error());
      readers_.push_back(std::move(reader).value());
    }
    arena_.initialize();
  }

  size_t run() {
    std::vector<size_t> hits(readers_.size());
    run_each_on(arena_, readers_.size(), [&](size_t i) {
      mdx::ZdbReader& db = readers_[i]->db();
      size_t found = 0;
      must(db.for_each_entry(0, db.entry_count(), [&](const mdx::KeyEntryView& entry) {
             if (matcher_.matches(entry.key_text)) {
               benchmark::DoNotOptimize(std::string(entry.key_text));
               ++found;
             }
             return true;
           }), "scan");
      readers_[i]->clear_caches();
      hits[i] = found;
    });
    size_t total = 0;
    for (size_t h : hits) total += h;
    return total;
  }

 private:
  tbb::task_arena arena_;
  quillory::HeadwordMatcher matcher_;
  std::vector<std::unique_ptr<mdx::MdxReader>> readers_;
};

void register_full_scan(const std::vector<GroupDict>& group) {
  benchmark::RegisterBenchmark(("full scan/" + group_name(group)).c_str(), [&group](benchmark::State& state) {
    GroupFullScan scan(group, kKeyword);
    GroupFloor floor(group);
    size_t found = scan.run();
    uint64_t sink = floor.run();
    const Turns turns = take_turns(state, [&] { found = scan.run(); }, [&] { sink += floor.run(); });
    const std::vector<double>& s_times = turns.measured;
    const std::vector<double>& f_times = turns.floor;
    const std::vector<double>& ratios = turns.ratios;
    benchmark::DoNotOptimize(sink);
    const double ratio = median(ratios);
    size_t blocks = 0;
    uint64_t decoded = 0;
    for (const auto& f : floor.floors()) {
      blocks += f->block_count();
      decoded += f->decoded_bytes();
    }
    rows().push_back({"full scan", group_name(group), ms(median(s_times)), ms(median(f_times)),
                      format("%.2fx", ratio), "<= 1.0x", ratio <= 1.0,
                      "every entry tested (for_each_entry), as the advanced search reads the headwords; floor: zlib-inflate every key block; " +
                          std::to_string(blocks) + " key blocks, " +
                          format("%.1f MB", static_cast<double>(decoded) / 1e6) + " decoded; " +
                          std::to_string(found) + " hits for \"" + std::string(kKeyword) + "\""});
  })->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kIterations);
}

// ---- the search against the index-range floor ----------------------------------------------

// The least any search for the keyword can do in one dictionary: the prefix test over the
// entries of exactly the key blocks that hold its hits (found beforehand by a scan of every
// entry), read with the dictionary's own reader, hits copied as the search copies them.
class IndexRangeFloor {
 public:
  IndexRangeFloor(const std::string& path, const quillory::HeadwordMatcher& matcher) : matcher_(matcher) {
    quillory::TextResult<std::unique_ptr<mdx::MdxReader>> reader = quillory::open_dict_reader(path);
    if (!reader.has_value()) die(reader.error());
    reader_ = std::move(reader).value();
    mdx::ZdbReader& db = reader_->db();
    std::vector<size_t> blocks;
    must(db.for_each_entry(0, db.entry_count(), [&](const mdx::KeyEntryView& entry) {
           if (matcher_.matches(entry.key_text)) {
             const size_t b = must(db.key_block_index().block_for_entry(entry.entry_no), "block");
             if (blocks.empty() || blocks.back() != b) blocks.push_back(b);
           }
           return true;
         }), "scan " + path);
    for (size_t b : blocks) {
      const mdx::KeyBlockInfo& info = db.key_block_index().block(b);
      runs_.push_back({info.first_entry_no, info.entry_count});
    }
    reader_->clear_caches();
  }

  size_t block_count() const { return runs_.size(); }

  std::vector<quillory::HeadwordHit> run() {
    std::vector<quillory::HeadwordHit> hits;
    mdx::ZdbReader& db = reader_->db();
    for (const Run& run : runs_) {
      must(db.for_each_entry(run.first, run.count, [&](const mdx::KeyEntryView& entry) {
             if (matcher_.matches(entry.key_text)) {
               hits.push_back({std::string(entry.key_text), static_cast<uint64_t>(entry.entry_no)});
             }
             return true;
           }), "floor");
    }
    reader_->clear_caches();
    return hits;
  }

 private:
  struct Run {
    int64_t first;
    int64_t count;
  };
  const quillory::HeadwordMatcher& matcher_;
  std::unique_ptr<mdx::MdxReader> reader_;
  std::vector<Run> runs_;
};

// Every dictionary's IndexRangeFloor as one task on a pool made like the search's.
class GroupRangeFloor {
 public:
  GroupRangeFloor(const std::vector<GroupDict>& group, std::string_view keyword)
      : arena_(tbb::task_arena::automatic, 1), matcher_{{std::string(keyword)}, std::nullopt} {
    for (const GroupDict& d : group) floors_.push_back(std::make_unique<IndexRangeFloor>(d.path, matcher_));
    arena_.initialize();
  }

  size_t block_count() const {
    size_t n = 0;
    for (const auto& f : floors_) n += f->block_count();
    return n;
  }

  std::vector<std::vector<quillory::HeadwordHit>> run() {
    std::vector<std::vector<quillory::HeadwordHit>> hits(floors_.size());
    run_each_on(arena_, floors_.size(), [&](size_t i) { hits[i] = floors_[i]->run(); });
    return hits;
  }

 private:
  tbb::task_arena arena_;
  quillory::HeadwordMatcher matcher_;
  std::vector<std::unique_ptr<IndexRangeFloor>> floors_;
};

// Whether the published results hold exactly the floor's hits, each as the source of its key.
void check_same_hits(const quillory::AppState& state, const std::vector<GroupDict>& group,
                     const std::vector<std::vector<quillory::HeadwordHit>>& floor_hits) {
  std::vector<std::vector<quillory::HeadwordHit>> published(group.size());
  for (const quillory::SearchResult& result : *const_cast<quillory::AppState&>(state).results.lock()) {
    for (const quillory::ResultSource& source : result.sources) {
      for (size_t d = 0; d < group.size(); ++d) {
        if (group[d].path == source.dict_id) published[d].push_back({result.key, static_cast<uint64_t>(source.idx)});
      }
    }
  }
  for (size_t d = 0; d < group.size(); ++d) {
    auto by_entry = [](const quillory::HeadwordHit& a, const quillory::HeadwordHit& b) { return a.idx < b.idx; };
    std::sort(published[d].begin(), published[d].end(), by_entry);
    if (published[d] != floor_hits[d]) die("the search and its floor found different hits in " + group[d].def.name);
  }
}

void register_range_search(const std::vector<GroupDict>& group, const std::string& keyword, const std::string& kind) {
  benchmark::RegisterBenchmark(("search/" + kind).c_str(), [&group, keyword, kind](benchmark::State& state) {
    SearchSetup setup(group);
    GroupRangeFloor floor(group, keyword);
    // The first search opens the pool's readers and reads every block once, learning the bounds.
    size_t found = setup.search(keyword);
    check_same_hits(*setup.state, group, floor.run());
    const Turns turns = take_turns(state, [&] { found = setup.search(keyword); },
                                   [&] { benchmark::DoNotOptimize(floor.run()); });
    const std::vector<double>& s_times = turns.measured;
    const std::vector<double>& f_times = turns.floor;
    const std::vector<double>& ratios = turns.ratios;
    const double ratio = median(ratios);
    rows().push_back({"search, " + kind, group_name(group), ms(median(s_times)), ms(median(f_times)),
                      format("%.2fx", ratio), "<= 2.0x", ratio <= 2.0,
                      std::to_string(found) + " results for \"" + keyword + "\", the floor's hits the same; floor: the prefix test over the " +
                          std::to_string(floor.block_count()) + " key blocks that hold hits; min " +
                          ms(*std::min_element(s_times.begin(), s_times.end())) + " / " +
                          ms(*std::min_element(f_times.begin(), f_times.end()))});
  })->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kIterations);
}

// ---- many dictionaries -------------------------------------------------------------------------

constexpr std::string_view kManyKeyword = "sta";
constexpr size_t kManyCounts[] = {1, 20, 100, 500, 1000};

std::vector<GroupDict> many_group(size_t n) {
  std::vector<GroupDict> group;
  const auto t0 = Clock::now();
  size_t generated_count = 0;
  for (const bench::DictionaryDef& def : bench::many_dictionaries(n)) {
    bool generated = false;
    group.push_back({def, must(bench::ensure_dictionary(def, &generated), "generate " + def.name)});
    generated_count += generated;
  }
  if (generated_count > 0) {
    std::fprintf(stderr, "generated %zu small dictionaries (%.1f s)\n", generated_count,
                 std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return group;
}

// A state with one group of every count, the current one chosen by name.
struct ManySetup : SearchSetup {
  explicit ManySetup(const std::vector<GroupDict>& all) : SearchSetup(all) {
    auto config = state->config.lock();
    for (size_t n : kManyCounts) {
      std::vector<std::string> ids;
      for (size_t i = 0; i < n && i < all.size(); ++i) ids.push_back(all[i].path);
      config->groups.insert_or_assign(std::to_string(n), std::move(ids));
    }
    config->groups.insert_or_assign("5", std::vector<std::string>{all[0].path, all[1].path, all[2].path, all[3].path, all[4].path});
  }
  void use(size_t n) { state->config.lock()->current_group = std::to_string(n); }
};

void register_many() {
  benchmark::RegisterBenchmark("many dictionaries", [](benchmark::State& state) {
    const std::vector<GroupDict> all = many_group(1000);
    ManySetup setup(all);
    std::vector<double> medians;
    for (auto _ : state) {
      for (size_t n : kManyCounts) {
        setup.use(n);
        setup.search(kManyKeyword);  // opens what the pool has not kept
        std::vector<double> times;
        size_t found = 0;
        for (int i = 0; i < 7; ++i) times.push_back(seconds_of([&] { found = setup.search(kManyKeyword); }));
        medians.push_back(median(times));
        state.SetIterationTime(medians.back());
        rows().push_back({"Enter to rows", std::to_string(n) + " dictionaries", ms(medians.back()),
                          n == 1 ? "-" : ms(medians[0]), n == 1 ? "1.00x" : format("%.2fx", medians.back() / medians[0]),
                          n == 500 ? "<= 3x the 20" : "-", n != 500 || medians.back() <= 3 * medians[1],
                          std::to_string(found) + " results for \"" + std::string(kManyKeyword) +
                              "\"; the search from its command to every row sent, warm (median of 7); ratio against 1 dictionary"});
      }
      // A 5-dictionary search right after a 1,000-dictionary one, which it overtakes.
      std::vector<double> after, fresh;
      for (int i = 0; i < 7; ++i) {
        setup.use(5);
        fresh.push_back(seconds_of([&] { setup.search(kManyKeyword); }));
        setup.use(1000);
        const uint64_t generation = ++setup.state->search_generation;
        auto big_app = std::make_shared<quillory::RecordingAppHandle>();
        std::thread big([&] {
          quillory::headword_search_thread(
              quillory::HeadwordSearchJob{big_app, std::string(kManyKeyword), setup.state, generation, false});
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        setup.use(5);
        after.push_back(seconds_of([&] { setup.search(kManyKeyword); }));
        big.join();
      }
      const double ratio = median(after) / median(fresh);
      rows().push_back({"after 1,000", "5 dictionaries", ms(median(after)), ms(median(fresh)), format("%.2fx", ratio),
                        "<= 1.2x", ratio <= 1.2,
                        "a 5-dictionary search started 5 ms into a 1,000-dictionary one, which it overtakes; floor: the same search alone (median of 7)"});
    }
  })->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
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
  const std::vector<GroupDict> road = main_road_dictionaries();
  const std::string word = main_road_keyword(road);
  register_full_scan(group);
  register_range_search(road, word, "a word");
  register_range_search(road, "st", "two letters");
  register_range_search(road, "s", "one letter");
  register_many();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (memory) measure_memory(group);
  print_table(group);
  return 0;
}

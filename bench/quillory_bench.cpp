// Quillory's performance figures, each measured against its floor in the same run so that
// machine noise cancels: every iteration times the operation and its floor back to back (in
// alternating order) and the table reports the median of the per-iteration ratios.
//
//   open      MdxReader::open (ZdbReader::open until the dictionary reader exists) against
//             reading and decoding the two indexes alone;
//   scan      list_entries in runs of 4,096 over the whole dictionary with the headword
//             search's byte-prefix test, against only decompressing every key block;
//   records   every record in entry order (read_record_text, links followed), against only
//             decompressing every record block;
//   lookup    find + read_record_text of a random present headword on an open reader;
//   misses    the first find that misses on a fresh reader (it checks the stored key order
//             once), on the largest file and on a file stored out of order, against one
//             headword scan; later misses on an open reader against inflating their key block;
//   memory    resident memory after opening the largest dictionary, and what a full scan
//             followed by clear_caches leaves behind (measured in a fresh child process).
//
// Google Benchmark's own flags apply (--benchmark_filter=scan ...); the table lists what ran.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/bench_dicts.h"
#include "bench/bench_support.h"
#include "bench/raw_blocks.h"
#include "mdx/readers/db_header.h"
#include "mdx/readers/zdb_reader.h"
#include "mdx/storage/content_block_index_unit.h"
#include "mdx/storage/key_block_index_unit.h"
#include "mdx/storage/storage_block.h"
#include "mdx/utils/io_utils.h"
#include "mdx/utils/utils.h"

#if __has_include("mdx/readers/mdx_reader.h")
#include "mdx/readers/mdx_reader.h"
#include "mdx/utils/url_utils.h"
#define QUILLORY_BENCH_HAS_MDX_READER 1
#else
#define QUILLORY_BENCH_HAS_MDX_READER 0
#endif

namespace {

using bench::Clock;

constexpr int64_t kHeadwordRun = 4096;  // the headword search's run length
constexpr int64_t kRecordRun = 256;     // the advanced search's run length
constexpr std::string_view kKeyword = "st";
constexpr size_t kLookupSamples = 20000;

using bench::BlockMap;
using bench::die;
using bench::format;
using bench::inflate_all;
using bench::kMiB;
using bench::median;
using bench::memory_now;
using bench::MemoryUse;
using bench::must;
using bench::RawBlocks;
using bench::seconds_of;
using bench::self_path;

// ---- the reader under test -----------------------------------------------------------------

// The dictionary as the application opens it: MdxReader when it exists, else its database.
class OpenDictionary {
 public:
  static mdx::Result<OpenDictionary> open(const std::string& path) {
    OpenDictionary d;
#if QUILLORY_BENCH_HAS_MDX_READER
    std::optional<mdx::Url> url = mdx::Url::from_file_path(path);
    if (!url) return mdx::Err(mdx::MdxError::general("not an absolute path: " + path));
    MDX_ASSIGN_OR_RETURN(d.reader_, mdx::MdxReader::open(*url));
#else
    MDX_ASSIGN_OR_RETURN(mdx::ZdbReader db, mdx::ZdbReader::open_file(path));
    d.db_ = std::make_unique<mdx::ZdbReader>(std::move(db));
#endif
    return d;
  }

  mdx::ZdbReader& db() {
#if QUILLORY_BENCH_HAS_MDX_READER
    return reader_->db();
#else
    return *db_;
#endif
  }

  void clear_caches() {
#if QUILLORY_BENCH_HAS_MDX_READER
    reader_->clear_caches();
#else
    db_->clear_caches();
#endif
  }

 private:
#if QUILLORY_BENCH_HAS_MDX_READER
  std::unique_ptr<mdx::MdxReader> reader_;
#else
  std::unique_ptr<mdx::ZdbReader> db_;
#endif
};

constexpr const char* kOpenedWith =
    QUILLORY_BENCH_HAS_MDX_READER ? "MdxReader::open" : "ZdbReader::open (no MdxReader yet)";

// ---- the floors: the library-free minimum of each job --------------------------------------

// The look-up's own floor: the same reads as RawBlocks, inflated by libdeflate as the reader
// itself does.
class LibdeflateBlocks {
 public:
  explicit LibdeflateBlocks(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)),
        decompressor_(libdeflate_alloc_decompressor()) {
    if (fd_ < 0) die("cannot open " + path);
    if (decompressor_ == nullptr) die("cannot make a libdeflate decompressor");
  }
  ~LibdeflateBlocks() {
    ::close(fd_);
    libdeflate_free_decompressor(decompressor_);
  }
  LibdeflateBlocks(const LibdeflateBlocks&) = delete;
  LibdeflateBlocks& operator=(const LibdeflateBlocks&) = delete;

  size_t inflate_at(uint64_t offset, uint64_t stored, size_t head, uint64_t decompressed) {
    in_.resize(stored);
    if (::pread(fd_, in_.data(), stored, static_cast<off_t>(offset)) !=
            static_cast<ssize_t>(stored) ||
        stored < head) {
      die("short read");
    }
    out_.resize(decompressed);
    size_t out_size = 0;
    if (libdeflate_zlib_decompress(decompressor_, in_.data() + head, stored - head, out_.data(),
                                   out_.size(), &out_size) != LIBDEFLATE_SUCCESS) {
      die("libdeflate failed");
    }
    return out_size;
  }

 private:
  int fd_;
  libdeflate_decompressor* decompressor_;
  std::string in_;
  std::string out_;
};

// Reads and decodes the two indexes of a file, nothing else: the floor of opening it.
class IndexFloor {
 public:
  // key_block_count: engine 3 keeps it in the KeyBlockIndex descriptor; the probe reader says.
  IndexFloor(std::string path, mdx::DbInfoPtr info, uint32_t key_block_count)
      : path_(std::move(path)), info_(std::move(info)), key_block_count_(key_block_count) {}

  // Returns the number of key blocks decoded (so the work cannot be optimised away).
  size_t run() const {
    mdx::BufferedFileReader file = must(mdx::BufferedFileReader::open(path_), "open");
    std::string head = must(mdx::read_exact_bytes(file, 4), "header length");
    const uint64_t after_header = 4 + uint64_t{mdx::load_be32(head.data())} + 4;
    return info_->header.engine_version == mdx::EngineVersion::kV3 ? run_v3(file, after_header)
                                                    : run_v2(file, after_header);
  }

 private:
  size_t run_v2(mdx::BufferedFileReader& file, uint64_t at) const {
    must(file.seek(at), "seek");
    std::string section = must(mdx::read_exact_bytes(file, 44), "key section");
    const uint64_t block_count = mdx::load_be64(section.data());
    const uint64_t index_decompressed = mdx::load_be64(section.data() + 16);
    const uint64_t index_stored = mdx::load_be64(section.data() + 24);
    const uint64_t key_blocks_size = mdx::load_be64(section.data() + 32);
    std::string stored = must(mdx::read_exact_bytes(file, index_stored), "key index");
    std::string index = must(
        mdx::decode_storage_block(stored, "", static_cast<uint32_t>(index_decompressed)),
        "key index block");
    mdx::KeyBlockIndexUnit::Decoded keys = must(
        mdx::KeyBlockIndexUnit::decode(index, *info_, static_cast<uint32_t>(block_count)),
        "key index decode");
    must(file.seek(file.position() + key_blocks_size), "seek");
    std::string records = must(mdx::read_exact_bytes(file, 32), "record section");
    const uint64_t record_block_count = mdx::load_be64(records.data());
    const uint64_t record_index_size = mdx::load_be64(records.data() + 16);
    std::string record_index = must(mdx::read_exact_bytes(file, record_index_size), "record index");
    mdx::ContentBlockIndexUnit content =
        must(mdx::ContentBlockIndexUnit::decode(record_index, *info_,
                                                static_cast<uint32_t>(record_block_count)),
             "record index decode");
    return keys.blocks.size() + content.block_count();
  }

  // Engine 3: four units of a 24-byte head, a data region and a descriptor frame; the record
  // index is the data of the second unit and the key-block index that of the fourth.
  size_t run_v3(mdx::BufferedFileReader& file, uint64_t at) const {
    struct Unit {
      uint64_t data_offset;
      uint32_t items;
    };
    std::vector<Unit> units;
    for (int i = 0; i < 4; ++i) {
      must(file.seek(at), "seek");
      std::string h = must(mdx::read_exact_bytes(file, 24), "unit header");
      const uint64_t data_size = mdx::load_be64(h.data() + 16);
      units.push_back({at + 24, mdx::load_be32(h.data() + 12)});
      must(file.seek(at + 24 + data_size), "seek");
      std::string frame = must(mdx::read_exact_bytes(file, 8), "descriptor frame");
      at = at + 24 + data_size + 8 + mdx::load_be32(frame.data() + 4);
    }
    must(file.seek(units[1].data_offset), "seek");
    std::string record_index = must(mdx::read_framed_block(file, *info_), "record index");
    mdx::ContentBlockIndexUnit content = must(
        mdx::ContentBlockIndexUnit::decode(record_index, *info_, units[0].items), "record index");
    must(file.seek(units[3].data_offset), "seek");
    std::string key_index = must(mdx::read_framed_block(file, *info_), "key index");
    mdx::KeyBlockIndexUnit::Decoded keys = must(
        mdx::KeyBlockIndexUnit::decode(key_index, *info_, key_block_count_), "key index decode");
    return keys.blocks.size() + content.block_count();
  }

  std::string path_;
  mdx::DbInfoPtr info_;
  uint32_t key_block_count_;
};

// ---- the jobs ------------------------------------------------------------------------------

bool prefix_fits(std::string_view key, std::string_view prefix) {
  if (key.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    unsigned char a = static_cast<unsigned char>(key[i]);
    unsigned char b = static_cast<unsigned char>(prefix[i]);
    if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a + 32);
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
    if (a != b) return false;
  }
  return true;
}

struct Hit {
  std::string key;
  int64_t idx;
};

// The headword search's scan of one dictionary: runs of 4,096 entries, the prefix test on
// every headword, the hits kept, the block caches emptied at the end.
std::vector<Hit> scan_headwords(OpenDictionary& d, std::string_view keyword) {
  mdx::ZdbReader& db = d.db();
  std::vector<Hit> hits;
  const int64_t n = db.entry_count();
  int64_t start = 0;
  while (start < n) {
    std::vector<mdx::KeyEntry> run = must(db.list_entries(start, kHeadwordRun), "list_entries");
    if (run.empty()) break;
    for (const mdx::KeyEntry& e : run) {
      if (prefix_fits(e.key_text, keyword)) hits.push_back({e.key_text, e.entry_no});
    }
    start = run.back().entry_no + 1;
  }
  d.clear_caches();
  return hits;
}

// The same scan through for_each_entry, which lends each entry as a view instead of handing out
// KeyEntry copies: what the search would cost without list_entries' copies.
size_t scan_headword_views(OpenDictionary& d, std::string_view keyword) {
  mdx::ZdbReader& db = d.db();
  std::vector<Hit> hits;
  const int64_t n = db.entry_count();
  for (int64_t start = 0; start < n; start += kHeadwordRun) {
    must(db.for_each_entry(start, kHeadwordRun,
                           [&](const mdx::KeyEntryView& e) {
                             if (prefix_fits(e.key_text, keyword)) {
                               hits.push_back({std::string(e.key_text), e.entry_no});
                             }
                             return true;
                           }),
         "for_each_entry");
  }
  d.clear_caches();
  return hits.size();
}

// Every record in entry order, as the advanced search reads them; returns the bytes read.
uint64_t read_all_records(OpenDictionary& d) {
  mdx::ZdbReader& db = d.db();
  uint64_t bytes = 0;
  const int64_t n = db.entry_count();
  for (int64_t start = 0; start < n; start += kRecordRun) {
    std::vector<mdx::KeyEntry> run = must(db.list_entries(start, kRecordRun), "list_entries");
    for (const mdx::KeyEntry& e : run) {
      bytes += must(db.read_record_text(e, true), "read_record_text").size();
    }
  }
  d.clear_caches();
  return bytes;
}

// ---- results -------------------------------------------------------------------------------

struct Row {
  std::string figure;
  std::string dictionary;
  std::string measured;  // the operation's median
  std::string floor;     // the floor's median
  double ratio = 0;      // measured against its floor (or the figure itself where no floor)
  std::string ratio_text;
  std::string target;
  bool met = false;
  std::string note;
  double subject_s = 0;  // medians, for the group row
  double floor_s = 0;
};

std::vector<Row>& rows() {
  static std::vector<Row> r;
  return r;
}

// Measured before the benchmarks, listed after them.
std::vector<Row>& memory_rows() {
  static std::vector<Row> r;
  return r;
}

std::string ms(double seconds) { return format("%.2f ms", seconds * 1e3); }
std::string us(double seconds) { return format("%.2f us", seconds * 1e6); }

// Runs the operation and its floor back to back in every iteration, in alternating order.
void paired(benchmark::State& state, const std::string& figure, const std::string& dictionary,
            double target, const std::function<void()>& subject,
            const std::function<void()>& floor, const std::string& note = "") {
  subject();  // warm the page cache and the allocator for both
  floor();
  std::vector<double> s_times, f_times, ratios;
  bool subject_first = true;
  for (auto _ : state) {
    double s, f;
    if (subject_first) {
      s = seconds_of(subject);
      f = seconds_of(floor);
    } else {
      f = seconds_of(floor);
      s = seconds_of(subject);
    }
    subject_first = !subject_first;
    state.SetIterationTime(s);
    s_times.push_back(s);
    f_times.push_back(f);
    ratios.push_back(s / f);
  }
  const double ratio = median(ratios);
  state.counters["floor_ms"] = median(f_times) * 1e3;
  state.counters["ratio"] = ratio;
  rows().push_back({figure, dictionary, ms(median(s_times)), ms(median(f_times)), ratio,
                    format("%.2fx", ratio), format("<= %.1fx", target), ratio <= target, note,
                    median(s_times), median(f_times)});
}

// ---- benchmarks ----------------------------------------------------------------------------

struct Prepared {
  bench::DictionaryDef def;
  std::string path;
  bool usable = false;
  std::string skipped;  // why not
};

// Looks for the files an open once looked for beside a dictionary, one probe each; returns how
// many exist.
size_t probe_files(const std::string& path) {
  const std::string stem = path.substr(0, path.size() - 4);  // without ".mdx"
  size_t found = 0;
  struct stat st;
  for (int i = 0; i <= 99; ++i) {
    const std::string name = i == 0 ? stem + ".mdd" : stem + "." + std::to_string(i) + ".mdd";
    if (::stat(name.c_str(), &st) == 0) ++found;
  }
  if (::stat((stem + ".idx").c_str(), &st) == 0) ++found;
  return found;
}

// What the open does instead: one listing of the folder for the resource files, one probe for
// the full-text index.
size_t list_files(const std::string& path) {
  const std::string stem = path.substr(0, path.size() - 4);
  const size_t slash = stem.rfind('/');
  std::optional<std::vector<std::string>> names =
      mdx::list_folder_names(stem.substr(0, slash + 1), stem.substr(slash + 1) + ".");
  struct stat st;
  return (names ? names->size() : 0) + (::stat((stem + ".idx").c_str(), &st) == 0 ? 1 : 0);
}

void register_open(const Prepared& p) {
  benchmark::RegisterBenchmark(("open/" + p.def.name).c_str(), [p](benchmark::State& state) {
    OpenDictionary probe = must(OpenDictionary::open(p.path), "open " + p.path);
    IndexFloor floor(p.path, probe.db().shared_info(),
                     static_cast<uint32_t>(probe.db().key_block_index().block_count()));
    size_t sink = 0;
    paired(
        state, "open", p.def.name, 1.3,
        [&] {
          OpenDictionary d = must(OpenDictionary::open(p.path), "open");
          sink += static_cast<size_t>(d.db().entry_count());
        },
        [&] { sink += floor.run(); });
    // The open must find stem.mdd, stem.1.mdd .. stem.99.mdd and stem.idx: a fixed cost that
    // weighs on small dictionaries.
    std::vector<double> probes, listings;
    for (int i = 0; i < 15; ++i) {
      probes.push_back(seconds_of([&] { sink += probe_files(p.path); }));
      listings.push_back(seconds_of([&] { sink += list_files(p.path); }));
    }
    rows().back().note = std::string(kOpenedWith) + "; finding its side files: " +
                         us(median(listings)) + " (101 probes would take " + us(median(probes)) +
                         ")";
    benchmark::DoNotOptimize(sink);
  })->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
}

void register_scan(const Prepared& p) {
  const int iterations = p.def.entries >= 500000 ? 7 : 15;
  benchmark::RegisterBenchmark(("scan/" + p.def.name).c_str(), [p](benchmark::State& state) {
    OpenDictionary d = must(OpenDictionary::open(p.path), "open " + p.path);
    const BlockMap map = BlockMap::of(d.db());
    RawBlocks raw(p.path);
    size_t hits = 0, sink = 0;
    paired(
        state, "headword scan", p.def.name, 1.0,
        [&] { hits = scan_headwords(d, kKeyword).size(); },
        [&] { sink += inflate_all(raw, map, map.key_blocks); });
    // What handing the entries out as KeyEntry values costs by itself: copying every run once
    // more from a listed copy (three strings an entry; long ones allocate).
    std::vector<std::vector<mdx::KeyEntry>> listed;
    for (int64_t start = 0; start < d.db().entry_count(); start += kHeadwordRun) {
      listed.push_back(must(d.db().list_entries(start, kHeadwordRun), "list_entries"));
    }
    d.clear_caches();
    std::vector<double> copies;
    for (int i = 0; i < 5; ++i) {
      copies.push_back(seconds_of([&] {
        for (const std::vector<mdx::KeyEntry>& run : listed) {
          std::vector<mdx::KeyEntry> copy = run;
          sink += copy.size();
        }
      }));
    }
    rows().back().note = std::to_string(map.key_blocks.size()) + " key blocks, " +
                         format("%.1f MB", static_cast<double>(map.key_bytes) / 1e6) +
                         " decoded; " + std::to_string(hits) + " hits for \"" +
                         std::string(kKeyword) + "\"; copying the listed entries alone: " +
                         ms(median(copies));
    state.counters["hits"] = static_cast<double>(hits);
    benchmark::DoNotOptimize(sink);
  })->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(iterations);
}

void register_scan_views(const Prepared& p) {
  benchmark::RegisterBenchmark(("scan-views/" + p.def.name).c_str(), [p](benchmark::State& state) {
    OpenDictionary d = must(OpenDictionary::open(p.path), "open " + p.path);
    const BlockMap map = BlockMap::of(d.db());
    RawBlocks raw(p.path);
    size_t hits = 0, sink = 0;
    paired(
        state, "scan, entry views", p.def.name, 1.0,
        [&] { hits = scan_headword_views(d, kKeyword); },
        [&] { sink += inflate_all(raw, map, map.key_blocks); },
        "for_each_entry in runs of 4,096 instead of list_entries (not what the search calls)");
    benchmark::DoNotOptimize(sink + hits);
  })->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
}

void register_records(const Prepared& p) {
  const int iterations = p.def.entries >= 500000 ? 5 : 9;
  benchmark::RegisterBenchmark(("records/" + p.def.name).c_str(), [p](benchmark::State& state) {
    OpenDictionary d = must(OpenDictionary::open(p.path), "open " + p.path);
    const BlockMap map = BlockMap::of(d.db());
    RawBlocks raw(p.path);
    uint64_t text_bytes = 0;
    size_t sink = 0;
    paired(
        state, "records", p.def.name, 0.5, [&] { text_bytes = read_all_records(d); },
        [&] { sink += inflate_all(raw, map, map.record_blocks); });
    // Entry order needs the key blocks too (the record offsets stand there): the floor with
    // them inflated as well.
    std::vector<double> key_floors;
    for (int i = 0; i < 3; ++i) {
      key_floors.push_back(seconds_of([&] { sink += inflate_all(raw, map, map.key_blocks); }));
    }
    Row& row = rows().back();
    const double with_keys = row.subject_s / (row.floor_s + median(key_floors));
    row.note = std::to_string(map.record_blocks.size()) + " record blocks, " +
               format("%.0f MB", static_cast<double>(map.record_bytes) / 1e6) + " decoded; " +
               format("%.0f MB", static_cast<double>(text_bytes) / 1e6) +
               " of text out; against record + key blocks: " + format("%.2fx", with_keys);
    benchmark::DoNotOptimize(sink);
  })->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(iterations);
}

// kLookupSamples entry numbers of the dictionary drawn from `seed`, the same on every run.
std::vector<int64_t> sample_entries(mdx::ZdbReader& db, uint64_t seed) {
  std::vector<int64_t> numbers;
  numbers.reserve(kLookupSamples);
  for (size_t i = 0; i < kLookupSamples; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    numbers.push_back(static_cast<int64_t>((seed >> 33) % static_cast<uint64_t>(db.entry_count())));
  }
  return numbers;
}

void register_lookup(const Prepared& p) {
  benchmark::RegisterBenchmark(("lookup/" + p.def.name).c_str(), [p](benchmark::State& state) {
    OpenDictionary d = must(OpenDictionary::open(p.path), "open " + p.path);
    mdx::ZdbReader& db = d.db();
    const BlockMap map = BlockMap::of(db);
    RawBlocks raw(p.path);
    LibdeflateBlocks own_raw(p.path);

    // A seeded sample of present headwords, with the blocks each look-up must decode.
    struct Sample {
      std::string key;
      size_t key_block;
      size_t record_block;
    };
    std::vector<Sample> samples;
    for (const int64_t n : sample_entries(db, 0x10C4F00Dull)) {
      mdx::KeyEntry e = must(db.entry_by_index(n), "entry_by_index");
      const size_t kb = must(db.key_block_index().block_for_entry(n), "block_for_entry");
      const mdx::ContentBlockInfo* cb =
          must(db.content_block_index().block_for_offset(e.record_offset), "block_for_offset");
      samples.push_back({e.key_text, kb, static_cast<size_t>(cb - db.content_block_index().blocks().data())});
    }
    d.clear_caches();

    std::vector<double> times, hot_times, floors, own_floors;
    size_t sink = 0;
    size_t i = 0;
    for (auto _ : state) {
      const Sample& s = samples[i % samples.size()];
      const BlockMap::Block& k = map.key_blocks[s.key_block];
      const BlockMap::Block& r = map.record_blocks[s.record_block];
      auto look_up = [&] {
        const double t = seconds_of([&] {
          std::optional<mdx::KeyEntry> e = must(db.find(s.key, false, false, true), "find");
          if (!e) die("a present headword was not found: " + s.key);
          sink += must(db.read_record_text(*e, true), "read_record_text").size();
        });
        state.SetIterationTime(t);
        times.push_back(t);
        // The same look-up again finds both blocks cached: what is left is the reader's own
        // work.
        hot_times.push_back(seconds_of([&] {
          std::optional<mdx::KeyEntry> e = must(db.find(s.key, false, false, true), "find");
          sink += must(db.read_record_text(*e, true), "read_record_text").size();
        }));
      };
      auto own_floor = [&] {
        own_floors.push_back(seconds_of([&] {
          sink += own_raw.inflate_at(k.offset, k.stored, map.head, k.decompressed);
          sink += own_raw.inflate_at(r.offset, r.stored, map.head, r.decompressed);
        }));
      };
      // The look-up and its own floor take turns at reading the blocks first (from colder
      // caches); the zlib reference runs between them.
      if (i++ % 2 == 0) look_up(); else own_floor();
      floors.push_back(seconds_of([&] {
        sink += raw.inflate_at(k.offset, k.stored, map.head, k.decompressed);
        sink += raw.inflate_at(r.offset, r.stored, map.head, r.decompressed);
      }));
      if (i % 2 == 0) look_up(); else own_floor();
    }
    benchmark::DoNotOptimize(sink);
    const double t = median(times), f = median(floors), hot = median(hot_times);
    const double own = median(own_floors);
    state.counters["median_us"] = t * 1e6;
    state.counters["floor_us"] = f * 1e6;
    state.counters["own_floor_us"] = own * 1e6;
    state.counters["hot_us"] = hot * 1e6;
    const double own_ratio = t / own;
    rows().push_back({"warm look-up", p.def.name, us(t), us(f), own_ratio,
                      format("%.2fx own", own_ratio), "<= 20 us, 1.2x",
                      t <= 20e-6 && own_ratio <= 1.2,
                      "floor: zlib-inflate its key block and record block; its own floor "
                      "(libdeflate) " + us(own) + "; both cached: " + us(hot)});
  })->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(kLookupSamples);
}

// The first look-up that misses on a fresh reader: it checks the order of every key block once
// (a file found out of order then builds its sorted index and answers from it). Against one
// headword scan of the same file on another fresh reader. On a sorted file the key is absent;
// on the disordered one it is the key stored far from its place, which only that check finds.
void register_first_miss(const Prepared& p) {
  benchmark::RegisterBenchmark(("first-miss/" + p.def.name).c_str(), [p](benchmark::State& state) {
    std::string key;
    std::string keys;  // how many key blocks, how many bytes decoded
    {
      OpenDictionary d = must(OpenDictionary::open(p.path), "open " + p.path);
      mdx::ZdbReader& db = d.db();
      const BlockMap map = BlockMap::of(db);
      keys = std::to_string(map.key_blocks.size()) + " key blocks, " +
             format("%.1f MB", static_cast<double>(map.key_bytes) / 1e6) + " decoded";
      if (p.def.moved_key_blocks == 0) {
        key = must(db.entry_by_index(db.entry_count() / 2), "entry_by_index").key_text + "qzq";
      } else {
        // The moved key sorts after the key stored behind it.
        std::string previous;
        for (int64_t start = 0; key.empty() && start < db.entry_count(); start += kHeadwordRun) {
          for (const mdx::KeyEntry& e : must(db.list_entries(start, kHeadwordRun), "list")) {
            if (!previous.empty() && e.key_norm < previous && key.empty()) {
              key = must(db.entry_by_index(e.entry_no - 1), "entry_by_index").key_text;
            }
            previous = e.key_norm;
          }
        }
        if (key.empty()) die(p.def.name + " holds no key out of order");
      }
    }
    const bool present = p.def.moved_key_blocks > 0;
    std::vector<double> times, floors, ratios;
    size_t sink = 0;
    double t = 0, f = 0;
    auto round = [&](bool miss_first) {
      OpenDictionary looked_up = must(OpenDictionary::open(p.path), "open");
      OpenDictionary scanned = must(OpenDictionary::open(p.path), "open");
      auto miss = [&] {
        t = seconds_of([&] {
          std::optional<mdx::KeyEntry> e = must(looked_up.db().find(key, false, false, true), "find");
          if (e.has_value() != present) die("the first miss of " + p.def.name + " answered wrongly");
        });
      };
      auto scan = [&] { f = seconds_of([&] { sink += scan_headwords(scanned, kKeyword).size(); }); };
      if (miss_first) { miss(); scan(); } else { scan(); miss(); }
    };
    round(true);  // warm the page cache and the allocator for both, as a running program has them
    bool miss_first = true;
    for (auto _ : state) {
      round(miss_first);
      miss_first = !miss_first;
      state.SetIterationTime(t);
      times.push_back(t);
      floors.push_back(f);
      ratios.push_back(t / f);
    }
    benchmark::DoNotOptimize(sink);
    const double ratio = median(ratios);
    rows().push_back({"first miss", p.def.name, ms(median(times)), ms(median(floors)), ratio,
                      format("%.2fx", ratio), present ? "-" : "<= 1.0x", present || ratio <= 1.0,
                      (present ? "find of the key stored 50 blocks before its place, on a "
                                 "fresh reader: the order check, then the sorted index built "
                                 "and searched; "
                               : "find of an absent key on a fresh reader: every key block's "
                                 "order checked once; ") +
                          keys + "; floor: one headword scan (\"" + std::string(kKeyword) + "\")"});
  })->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(p.def.moved_key_blocks ? 7 : 9);
}

// Misses after the first on an open reader: absent keys next to a seeded sample of present
// ones. Against libdeflate-inflating the key block of the present key, which a miss there
// decodes (the key blocks are not cached between misses here, as for random look-ups).
void register_later_miss(const Prepared& p) {
  benchmark::RegisterBenchmark(("later-miss/" + p.def.name).c_str(), [p](benchmark::State& state) {
    OpenDictionary d = must(OpenDictionary::open(p.path), "open " + p.path);
    mdx::ZdbReader& db = d.db();
    const BlockMap map = BlockMap::of(db);
    LibdeflateBlocks own_raw(p.path);
    struct Sample {
      std::string key;
      size_t key_block;
    };
    std::vector<Sample> samples;
    for (const int64_t n : sample_entries(db, 0x5EED0F11ull)) {
      const mdx::KeyEntry e = must(db.entry_by_index(n), "entry_by_index");
      samples.push_back({e.key_text + "qzq", must(db.key_block_index().block_for_entry(n), "block")});
    }
    // The reader's first miss, which checks the order, is the other figure's.
    if (must(db.find(samples.front().key, false, false, true), "find")) die("not a miss");
    d.clear_caches();
    std::vector<double> times, own_floors;
    size_t sink = 0;
    size_t i = 0;
    for (auto _ : state) {
      const Sample& s = samples[i % samples.size()];
      const BlockMap::Block& k = map.key_blocks[s.key_block];
      auto miss = [&] {
        const double t = seconds_of([&] {
          if (must(db.find(s.key, false, false, true), "find")) die("not a miss: " + s.key);
        });
        state.SetIterationTime(t);
        times.push_back(t);
      };
      auto own_floor = [&] {
        own_floors.push_back(seconds_of(
            [&] { sink += own_raw.inflate_at(k.offset, k.stored, map.head, k.decompressed); }));
      };
      if (i++ % 2 == 0) { miss(); own_floor(); } else { own_floor(); miss(); }
      // A random look-up rarely finds its block cached.
      d.clear_caches();
    }
    benchmark::DoNotOptimize(sink);
    const double t = median(times), own = median(own_floors);
    rows().push_back({"later miss", p.def.name, us(t), us(own), t / own,
                      format("%.2fx own", t / own), "-", true,
                      "find of an absent key on a reader whose order is known; floor: "
                      "libdeflate-inflating the key block it lands in"});
  })->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(kLookupSamples);
}

// ---- memory, in a fresh process ------------------------------------------------------------

// Runs in the child: open, scan, clear; prints one line of four numbers.
int memory_probe(const std::string& path) {
  const MemoryUse before = memory_now();
  OpenDictionary d = must(OpenDictionary::open(path), "open " + path);
  const MemoryUse opened = memory_now();
  const size_t hits = scan_headwords(d, kKeyword).size();
  const MemoryUse scanned = memory_now();
  std::printf("%ld %ld %ld %ld %zu\n", opened.rss - before.rss, opened.heap - before.heap,
              scanned.rss - opened.rss, scanned.heap - opened.heap, hits);
  return 0;
}

void measure_memory(const Prepared& p) {
  const std::string self = self_path();
  const std::string command = "'" + self + "' --quillory-memory-probe '" + p.path + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) die("cannot start the memory probe");
  long open_rss = 0, open_heap = 0, left_rss = 0, left_heap = 0;
  size_t hits = 0;
  const int got = std::fscanf(pipe, "%ld %ld %ld %ld %zu", &open_rss, &open_heap, &left_rss,
                              &left_heap, &hits);
  if (::pclose(pipe) != 0 || got != 5) die("the memory probe failed");
  memory_rows().push_back({"memory after open", p.def.name, format("%.1f MB", open_rss / kMiB),
                    format("heap %.1f MB", open_heap / kMiB), open_rss / kMiB,
                    format("%.1f MB", open_rss / kMiB), "indexes only", true,
                    "resident growth from open (heap: bytes allocated)"});
  memory_rows().push_back({"memory left by scan", p.def.name, format("%.1f MB", left_rss / kMiB),
                    format("heap %.1f MB", left_heap / kMiB), left_rss / kMiB,
                    format("%.1f MB", left_rss / kMiB), "<= 5 MB", left_rss <= 5 * kMiB,
                    "resident growth from a full scan + clear_caches"});
}

// ---- the table -----------------------------------------------------------------------------

void print_table(const std::vector<Prepared>& dicts) {
  std::printf("\nQuillory benchmark: %u cores, readers opened with %s\n",
              std::thread::hardware_concurrency(), kOpenedWith);
  for (const Prepared& p : dicts) {
    std::printf("  %-18s engine %d, %s, %zu entries%s%s\n", p.def.name.c_str(), p.def.engine,
                p.def.encoding.c_str(), p.def.entries, p.usable ? "" : "  SKIPPED: ",
                p.skipped.c_str());
  }
  std::printf("\n| %-19s | %-18s | %-11s | %-15s | %-8s | %-12s | %-4s | %s |\n", "figure",
              "dictionary", "measured", "floor", "ratio", "target", "met", "note");
  std::printf("|%s|%s|%s|%s|%s|%s|%s|---|\n", std::string(21, '-').c_str(),
              std::string(20, '-').c_str(), std::string(13, '-').c_str(),
              std::string(17, '-').c_str(), std::string(10, '-').c_str(),
              std::string(14, '-').c_str(), std::string(6, '-').c_str());
  std::vector<Row> all;
  double group_s = 0, group_f = 0;
  std::string group_names;
  for (const Row& r : rows()) {
    all.push_back(r);
    if (r.figure == "headword scan" && r.dictionary.find("-v2") != std::string::npos) {
      group_s += r.subject_s;
      group_f += r.floor_s;
      group_names += (group_names.empty() ? "" : " + ") + r.dictionary;
    }
    const bool last_scan = r.figure == "headword scan" &&
                           (&r == &rows().back() || (&r + 1)->figure != "headword scan");
    if (last_scan && group_f > 0) {
      const double ratio = group_s / group_f;
      all.push_back({"headword scan", "group", ms(group_s), ms(group_f), ratio,
                     format("%.2fx", ratio), "<= 1.0x", ratio <= 1.0,
                     "one search over the engine-2 group (summed medians): " + group_names, group_s, group_f});
    }
  }
  all.insert(all.end(), memory_rows().begin(), memory_rows().end());
  for (const Row& r : all) {
    std::printf("| %-19s | %-18s | %-11s | %-15s | %-8s | %-12s | %-4s | %s |\n", r.figure.c_str(),
                r.dictionary.c_str(), r.measured.c_str(), r.floor.c_str(), r.ratio_text.c_str(),
                r.target.c_str(), r.met ? "yes" : "NO", r.note.c_str());
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--quillory-memory-probe") == 0) {
    return memory_probe(argv[2]);
  }
  benchmark::Initialize(&argc, argv);
  bool memory = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-memory") == 0) memory = false;
  }

  std::vector<Prepared> dicts;
  for (const bench::DictionaryDef& def : bench::standard_dictionaries()) {
    Prepared p{def, "", false, ""};
    bool generated = false;
    const auto t0 = Clock::now();
    std::fprintf(stderr, "dictionary %s ... ", def.name.c_str());
    p.path = must(bench::ensure_dictionary(def, &generated), "generate " + def.name);
    std::fprintf(stderr, "%s (%.1f s)\n", generated ? "generated" : "cached",
                 std::chrono::duration<double>(Clock::now() - t0).count());
    mdx::Result<OpenDictionary> probe = OpenDictionary::open(p.path);
    if (probe.has_value()) {
      p.usable = true;
    } else {
      // Engine 3 joins the run once the reader opens it.
      p.skipped = probe.error().describe();
    }
    dicts.push_back(std::move(p));
  }

  const Prepared& largest = dicts.front();
  for (const Prepared& p : dicts) {
    if (!p.usable) continue;
    register_open(p);
  }
  for (const Prepared& p : dicts) {
    if (p.usable) register_scan(p);
  }
  if (largest.usable) register_scan_views(largest);
  for (const Prepared& p : dicts) {
    if (p.usable) register_records(p);
  }
  if (largest.usable) {
    register_lookup(largest);
    register_later_miss(largest);
    register_first_miss(largest);
  }
  {
    Prepared disordered{bench::disordered_dictionary(), "", true, ""};
    std::fprintf(stderr, "dictionary %s ... ", disordered.def.name.c_str());
    bool generated = false;
    disordered.path = must(bench::ensure_dictionary(disordered.def, &generated), "generate");
    std::fprintf(stderr, "%s\n", generated ? "generated" : "cached");
    register_first_miss(disordered);
  }

  if (memory && largest.usable) measure_memory(largest);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_table(dicts);
  return 0;
}

// The cost of one entry page: handle_mdx_request for /entry/ on a warm reader (the dictionary
// already in the thread's reader cache, its record block cached), for a 300-byte record with a
// dozen resource references, and the share of it that the regular-expression passes of the
// page rewriting take.
//
// Every iteration times, back to back and in rotating order:
//   request  handle_mdx_request with the entry URL that show_entry builds (idx and k);
//   render   render_entry_page on the record's HTML alone (rewriting + page template);
//   regex    the rewriting's expression passes alone: src/href over the record (shared, JIT),
//            the style-attribute and style-block expressions compiled for the page and run,
//            and the url()/@import passes over every style they find.
// The table reports medians and the medians of the per-iteration shares, so machine noise
// cancels. Google Benchmark's own flags apply.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/regex.h"
#include "app/commands/entry_list.h"
#include "app/dict/reader_cache.h"
#include "app/html/entry_page.h"
#include "app/server/mdx_scheme_server.h"
#include "app/state/app_state.h"
#include "tests/fixtures/mdict_writer.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kEntries = 2000;
constexpr size_t kRecordBytes = 300;
constexpr double kTargetSeconds = 50e-6;
// Requests cycle over this many neighbouring entries, which share a cached record block.
constexpr size_t kRequestSet = 32;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "entry_page_bench: %s\n", what.c_str());
  std::exit(2);
}

double seconds_of(const std::function<void()>& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A record of exactly kRecordBytes with twelve local references: a linked style sheet, a
// url() in a style block and one in a style attribute, seven pictures (plain, rooted,
// backslashed, file://), two sounds and a script.
std::string make_record(size_t n) {
  const std::string id = std::to_string(n);
  std::string html =
      "<link href=\"l.css\"><style>.h{background:url(bg.png)}</style>"
      "<b style=\"background:url('d.gif')\">w" + id + "</b>"
      "<img src=\"img/a" + id + ".png\"><img src=\"/img/b.png\"><img src=\"img\\c.png\">"
      "<img src=\"file://img/e.png\"><img src=\"f.jpg\"><a href=\"1.mp3\">1</a>"
      "<a href=\"2.mp3\">2</a><script src=\"l.js\"></script><p>";
  const std::string tail = "</p>";
  if (html.size() + tail.size() > kRecordBytes) die("record template longer than a record");
  html.append(kRecordBytes - html.size() - tail.size(), 'x');
  html += tail;
  return html;
}

std::string make_key(size_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "word%05zu", n);
  return buf;
}

// The expression passes of the page rewriting, with its expressions, without the references'
// rewriting or the page template around them.
class RegexPasses {
 public:
  RegexPasses()
      : src_href_(compile(R"re((?i)\b(src|href)\s*=\s*(["'])([^"']*)["'])re", true)),
        css_url_(compile(R"re((?i)url\(\s*(["']?)([^"')]*)["']?\s*\))re", true)),
        import_(compile(R"re((?i)(@import\s+)(["']?)([^"';\s]+)["']?)re", true)) {}

  size_t run(std::string_view html) const {
    std::string out = replace(src_href_, html);
    // Compiled for each page, as the page rewriting does for texts this short.
    const quillory::Regex style_attr = compile(R"re((?i)style\s*=\s*"([^"]*)")re", false);
    const quillory::Regex style_block = compile(R"re((?is)(<style\b[^>]*>)(.*?)(</style>))re", false);
    auto css = [&](std::string_view text) { return replace(import_, replace(css_url_, text)); };
    out = style_attr.replace_all_with(out, [&](const quillory::RegexMatch& m, std::string& o) {
                      o += css(m[1]);
                    }).value();
    out = style_block.replace_all_with(out, [&](const quillory::RegexMatch& m, std::string& o) {
                       o.append(m[1]);
                       o += css(m[2]);
                       o.append(m[3]);
                     }).value();
    return out.size();
  }

 private:
  static quillory::Regex compile(std::string_view pattern, bool jit) {
    quillory::RegexOptions options;
    options.jit = jit;
    quillory::RegexResult<quillory::Regex> re = quillory::Regex::compile(pattern, options);
    if (!re.has_value()) die("expression does not compile: " + re.error().describe());
    return std::move(re).value();
  }

  static std::string replace(const quillory::Regex& re, std::string_view text) {
    return re.replace_all_with(text, [](const quillory::RegexMatch& m, std::string& o) {
                 o.append(m[0]);
               }).value();
  }

  quillory::Regex src_href_;
  quillory::Regex css_url_;
  quillory::Regex import_;
};

struct Fixture {
  fixtures::TempDir dir;
  std::string dict_id;
  std::unique_ptr<quillory::AppState> state;
  std::vector<std::string> urls;     // one per entry of the request set
  std::vector<std::string> records;  // their HTML
};

// Built on first use; main drops it after closing the reader, so the folder goes with it.
std::unique_ptr<Fixture>& fixture_slot() {
  static std::unique_ptr<Fixture> slot;
  return slot;
}

Fixture& fixture() {
  std::unique_ptr<Fixture>& slot = fixture_slot();
  if (!slot) {
    auto fx = std::make_unique<Fixture>();
    fixtures::DictDescription desc;
    for (size_t n = 0; n < kEntries; ++n) desc.entries.emplace_back(make_key(n), make_record(n));
    fx->dict_id = fx->dir.file("Bench.mdx");
    mdx::Result<fixtures::Layout> written = fixtures::write_mdx(fx->dict_id, desc);
    if (!written.has_value()) die("write dictionary: " + written.error().describe());

    quillory::AppConfig config;
    config.all_dicts = {{fx->dict_id, "Bench"}};
    fx->state = std::make_unique<quillory::AppState>(fx->dir.path(), config, quillory::VariantTable{},
                                                     fx->dir.file("quillory.log"));
    // Entries from the middle of the dictionary, in stored order (the writer sorts by key).
    for (size_t i = 0; i < kRequestSet; ++i) {
      const size_t n = kEntries / 2 + i;
      const int64_t idx = written->entry_no(make_key(n));
      fx->urls.push_back(quillory::entry_url(fx->dict_id, 0, idx, make_key(n), ""));
      fx->records.push_back(make_record(n));
    }
    slot = std::move(fx);
  }
  return *slot;
}

struct Figures {
  double request = 0, render = 0, regex = 0, render_share = 0, regex_share = 0;
  size_t iterations = 0;
  bool ran = false;
};

Figures& figures() {
  static Figures f;
  return f;
}

void BM_EntryRequest(benchmark::State& state) {
  Fixture& fx = fixture();
  const RegexPasses passes;
  size_t sink = 0;
  size_t i = 0;
  auto request = [&] {
    quillory::SchemeResponse r = quillory::handle_mdx_request(*fx.state, fx.urls[i]);
    if (r.status != 200) die("entry request failed: " + r.body);
    sink += r.body.size();
  };
  auto render = [&] {
    sink += quillory::render_entry_page(fx.records[i], fx.dict_id, "dict-iframe-0").size();
  };
  auto regex = [&] { sink += passes.run(fx.records[i]); };
  for (i = 0; i < kRequestSet; ++i) {  // open the reader and fill its block cache
    request();
    render();
    regex();
  }

  std::vector<double> requests, renders, regexes, render_shares, regex_shares;
  const std::function<void()> ops[3] = {request, render, regex};
  size_t turn = 0;
  for (auto _ : state) {
    i = turn % kRequestSet;
    double t[3];
    for (size_t k = 0; k < 3; ++k) {
      const size_t op = (turn + k) % 3;
      t[op] = seconds_of(ops[op]);
    }
    ++turn;
    state.SetIterationTime(t[0]);
    requests.push_back(t[0]);
    renders.push_back(t[1]);
    regexes.push_back(t[2]);
    render_shares.push_back(t[1] / t[0]);
    regex_shares.push_back(t[2] / t[0]);
  }
  benchmark::DoNotOptimize(sink);
  Figures& f = figures();
  f = {median(requests), median(renders), median(regexes), median(render_shares),
       median(regex_shares), requests.size(), true};
  state.counters["median_us"] = f.request * 1e6;
  state.counters["regex_share"] = f.regex_share;
}
BENCHMARK(BM_EntryRequest)->UseManualTime()->Iterations(20000)->Unit(benchmark::kMicrosecond);

void print_table() {
  const Figures& f = figures();
  if (!f.ran) return;
  std::printf("\nEntry page: /entry/ on a warm reader, %zu-byte record with 12 resource references, "
              "%zu iterations\n\n",
              kRecordBytes, f.iterations);
  std::printf("| %-28s | %-10s | %-16s | %-8s | %-3s |\n", "figure", "median", "share of request",
              "target", "met");
  std::printf("|%s|%s|%s|%s|%s|\n", std::string(30, '-').c_str(), std::string(12, '-').c_str(),
              std::string(18, '-').c_str(), std::string(10, '-').c_str(), std::string(5, '-').c_str());
  std::printf("| %-28s | %7.2f us | %15.1f%% | <= %2.0f us | %-3s |\n", "request (handle_mdx_request)",
              f.request * 1e6, 100.0, kTargetSeconds * 1e6, f.request <= kTargetSeconds ? "yes" : "NO");
  std::printf("| %-28s | %7.2f us | %15.1f%% | %-8s | %-3s |\n", "render_entry_page", f.render * 1e6,
              f.render_share * 100, "", "");
  std::printf("| %-28s | %7.2f us | %15.1f%% | %-8s | %-3s |\n", "expression passes alone",
              f.regex * 1e6, f.regex_share * 100, "", "");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_table();
  quillory::thread_reader_cache().clear();  // close the reader before its folder goes
  fixture_slot().reset();
  return 0;
}

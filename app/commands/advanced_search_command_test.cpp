#include "app/commands/advanced_search_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/commands/entry_list.h"
#include "app/core/log.h"
#include "app/dict/reader_cache.h"
#include "platform/os/paths.h"
#include "tests/fixtures/mdict_writer.h"
#include "tests/support/recording_app_handle.h"
#include "tests/support/slow_page_app_handle.h"

namespace quillory {
namespace {

using nlohmann::json;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;
using testing::UnorderedElementsAreArray;

constexpr auto kPatience = std::chrono::seconds(60);  // a hung worker fails, not hangs, a test

using Calls = std::vector<RecordingAppHandle::JsCallRecord>;

std::string padded(const char* prefix, int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%04d", prefix, n);
  return buf;
}

json status(uint64_t done, uint64_t total, uint64_t hits) { return json::array({done, total, hits}); }

std::vector<std::string> row_keys(const RecordingAppHandle::JsCallRecord& append) {
  std::vector<std::string> keys;
  for (const json& row : append.args[0]) {
    EXPECT_EQ(row.size(), 1u);  // an object with the single member key
    keys.push_back(row["key"]);
  }
  return keys;
}

// A job's worker on a thread of the test's own, which the test joins.
class WorkerThread {
 public:
  WorkerThread(std::string id, std::shared_ptr<AdvancedSearchJob> job)
      : thread_(advanced_search_thread, std::move(id), std::move(job)) {}
  ~WorkerThread() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

// Holds a worker inside its before-entry hook at one entry until the test opens it.
class Gate {
 public:
  explicit Gate(int64_t at) : at_(at) {}

  // The hook: records every entry it is called for and waits at the chosen one.
  void operator()(int64_t entry_no) {
    std::unique_lock<std::mutex> lock(mutex_);
    seen_.push_back(entry_no);
    if (entry_no != at_) return;
    reached_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, kPatience, [this] { return open_; });
  }

  bool wait_until_reached() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kPatience, [this] { return reached_; });
  }

  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

  std::vector<int64_t> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  const int64_t at_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int64_t> seen_;
  bool reached_ = false;
  bool open_ = false;
};

class AdvancedSearchTest : public testing::Test {
 protected:
  AdvancedSearchTest() { make_state(); }

  void make_state(std::vector<DictMeta> all_dicts = {}, VariantTable variants = {}) {
    AppConfig config;
    config.all_dicts = std::move(all_dicts);
    state_ = std::make_shared<AppState>(dir_.path(), std::move(config), std::move(variants),
                                        dir_.file("quillory.log"));
  }

  std::string add_dict(const std::string& file, std::vector<fixtures::Entry> entries,
                       fixtures::DictDescription desc = {}) {
    desc.entries = std::move(entries);
    const std::string path = dir_.file(file);
    auto layout = fixtures::write_mdx(path, desc);
    EXPECT_TRUE(layout.has_value()) << file;
    if (layout.has_value()) layouts_[path] = *layout;
    return path;
  }

  // Entries prefix0000 .. prefix<n-1>, each record naming its headword in a paragraph.
  std::string add_numbered(const std::string& file, const char* prefix, int n,
                           fixtures::DictDescription desc = {}) {
    std::vector<fixtures::Entry> entries;
    for (int i = 0; i < n; ++i) {
      const std::string key = padded(prefix, i);
      entries.emplace_back(key, "<p>" + key + "</p>");
    }
    return add_dict(file, std::move(entries), std::move(desc));
  }

  int64_t entry_no(const std::string& path, const std::string& key) {
    return layouts_.at(path).entry_no(key);
  }

  // The command with a handle that tells when the last worker has let go of it: the search
  // has then ended.
  json run_search(const std::string& pattern, const std::string& scope,
                  const std::vector<std::string>& ids, bool use_variants = false) {
    auto released = std::make_shared<std::promise<void>>();
    std::future<void> ended = released->get_future();
    json answer;
    {
      std::shared_ptr<AppHandle> handle(page_.get(), [released](AppHandle*) { released->set_value(); });
      answer = advanced_search(state_, handle, pattern, scope, use_variants, ids);
    }
    EXPECT_EQ(ended.wait_for(kPatience), std::future_status::ready) << "the search did not end";
    return answer;
  }

  // A job as the command makes it, for a worker the test runs itself.
  std::shared_ptr<AdvancedSearchJob> make_job(const std::string& pattern, const std::string& scope,
                                              uint64_t total = 1) {
    RegexOptions options;
    options.caseless = true;
    RegexResult<Regex> regex = Regex::compile(pattern, options);
    EXPECT_TRUE(regex.has_value()) << pattern;
    const uint64_t generation = ++state_->advanced_generation;
    ++state_->search_generation;
    *state_->last_advanced_query.lock() = AdvancedQuery{pattern, scope};
    return std::make_shared<AdvancedSearchJob>(advanced_search_page_output(page_), scope, state_,
                                               std::move(regex).value(), generation, total);
  }

  std::vector<std::string> result_keys() {
    std::vector<std::string> keys;
    for (const SearchResult& r : *state_->results.lock()) keys.push_back(r.key);
    return keys;
  }

  fixtures::TempDir dir_;
  std::map<std::string, fixtures::Layout> layouts_;
  std::shared_ptr<AppState> state_;
  std::shared_ptr<RecordingAppHandle> page_ = std::make_shared<RecordingAppHandle>();
};

TEST_F(AdvancedSearchTest, RefusesInOrderAndChangesNothing) {
  const std::string d = add_numbered("d.mdx", "w", 3);
  struct Case {
    std::string pattern;
    std::string scope;
    std::vector<std::string> ids;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {" \t\xE3\x80\x80\n", "Entry", {d}, "请输入搜索表达式"},  // blank wins over a bad scope
      {"w", "Entry", {d}, "未知的搜索范围"},
      {"w", "full text", {d}, "未知的搜索范围"},
      {"w", "entry", {}, "请至少勾选一本词典"},
      {"(w", "fulltext", {d}, "正则表达式无效：missing closing parenthesis"},
      {"w[", "entry", {d}, "正则表达式无效："},
  };
  const std::vector<SearchResult> earlier = {{"kept", {{d, "d", 0}}}};
  *state_->results.lock() = earlier;
  *state_->last_advanced_query.lock() = AdvancedQuery{"old", "entry"};
  state_->advanced_generation = 7;
  state_->search_generation = 9;
  for (const Case& c : cases) {
    const json answer = advanced_search(state_, page_, c.pattern, c.scope, false, c.ids);
    ASSERT_EQ(answer.size(), 2u) << c.pattern;
    EXPECT_EQ(answer["ok"], false);
    EXPECT_THAT(answer["error"].get<std::string>(), StartsWith(c.error_start)) << c.pattern;
  }
  EXPECT_EQ(*state_->results.lock(), earlier);
  EXPECT_EQ(*state_->last_advanced_query.lock(), (AdvancedQuery{"old", "entry"}));
  EXPECT_EQ(state_->advanced_generation.load(), 7u);  // nothing was cancelled
  EXPECT_EQ(state_->search_generation.load(), 9u);
  EXPECT_TRUE(page_->events().empty());
}

TEST_F(AdvancedSearchTest, SendsSixtyFiveHitsInBatchesOfThirtyEachFollowedByAStatus) {
  std::vector<fixtures::Entry> entries;
  std::vector<std::string> hits;
  for (int i = 0; i < 65; ++i) {
    hits.push_back(padded("hit", i));
    entries.emplace_back(hits.back(), "<p>a <b>tar</b>get word</p>");
  }
  // The word only in markup, a script or a style does not count.
  entries.emplace_back("miss1", "<p class=\"target\">none</p>");
  entries.emplace_back("miss2", "<script>target()</script><style>.target{}</style>none");
  entries.emplace_back("miss3", "<p>tar get</p>");
  const std::string d = add_dict("full.mdx", std::move(entries));
  state_->config.lock()->all_dicts.push_back({d, "Full"});
  *state_->results.lock() = {{"old", {{d, "Full", 0}}}};

  const json answer = run_search("  TARGET ", "fulltext", {d});
  EXPECT_EQ(answer, (json{{"expanded", "TARGET"}, {"ok", true}, {"total", 1}}));

  const Calls calls = page_->js_calls();
  ASSERT_EQ(calls.size(), 8u);
  EXPECT_EQ(calls[0].fn, "clearAdvancedResults");
  EXPECT_EQ(calls[0].args, json::array({"TARGET"}));
  const std::vector<size_t> batch_sizes = {30, 30, 5};
  std::vector<std::string> sent;
  for (size_t b = 0; b < 3; ++b) {
    const auto& append = calls[1 + 2 * b];
    const auto& progress = calls[2 + 2 * b];
    EXPECT_EQ(append.fn, "appendAdvancedResults");
    const std::vector<std::string> keys = row_keys(append);
    EXPECT_EQ(keys.size(), batch_sizes[b]);
    sent.insert(sent.end(), keys.begin(), keys.end());
    EXPECT_EQ(progress.fn, "updateAdvancedStatus");
    EXPECT_EQ(progress.args, status(0, 1, sent.size()));
  }
  EXPECT_EQ(calls[7].fn, "updateAdvancedStatus");
  EXPECT_EQ(calls[7].args, status(1, 1, 65));
  EXPECT_EQ(sent, hits);  // entry order

  // One result per hit, in row order, each with its one source.
  const std::vector<SearchResult> results = *state_->results.lock();
  ASSERT_EQ(results.size(), 65u);
  for (size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i], (SearchResult{hits[i], {{d, "Full", entry_no(d, hits[i])}}}));
  }
  EXPECT_EQ(*state_->last_advanced_query.lock(), (AdvancedQuery{"TARGET", "fulltext"}));
  // A row opens with the pattern to highlight.
  page_->clear();
  show_entry(*state_, *page_, 64);
  const Calls shown = page_->js_calls("setContent");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_THAT(shown[0].args[0][0]["url"].get<std::string>(), HasSubstr("&k=hit0064&hl=TARGET"));
}

// What the last search left goes whole when a search replaces it: its rows and the room they
// took, not only the rows.
TEST_F(AdvancedSearchTest, TheReplacedListLetsGoOfItsRoom) {
  const std::string d = add_numbered("d.mdx", "w", 3);
  constexpr size_t kLeft = 100000;
  state_->results.lock()->assign(kLeft, SearchResult{"left", {{d, "d", 0}}});
  run_search("w0001", "entry", {d});
  auto results = state_->results.lock();
  EXPECT_EQ(results->size(), 1u);
  EXPECT_LT(results->capacity(), kLeft);
}

TEST_F(AdvancedSearchTest, EntryScopeMatchesHeadwordsAnywhereIgnoringCaseUnlessAnchored) {
  const std::string d = add_dict("keys.mdx", {{"Apple", "<p>x</p>"},
                                              {"pineapple", "<p>x</p>"},
                                              {"grape", "<p>apple</p>"},
                                              {"ÄPFEL", "<p>x</p>"}});
  run_search("apple", "entry", {d});
  EXPECT_THAT(result_keys(), UnorderedElementsAreArray({"Apple", "pineapple"}));
  run_search("^apple", "entry", {d});
  EXPECT_THAT(result_keys(), ElementsAre("Apple"));
  run_search("äpfel", "entry", {d});  // Unicode case folding
  EXPECT_THAT(result_keys(), ElementsAre("ÄPFEL"));
  EXPECT_EQ(*state_->last_advanced_query.lock(), (AdvancedQuery{"äpfel", "entry"}));
}

TEST_F(AdvancedSearchTest, VariantsWidenThePatternThatIsCompiledAndRemembered) {
  make_state({}, {{"中", {"仲"}}});
  const std::string d = add_dict("zh.mdx", {{"中国", "<p>x</p>"}, {"仲国", "<p>x</p>"}, {"国", "<p>x</p>"}});
  json answer = run_search("中国", "entry", {d}, /*use_variants=*/true);
  EXPECT_EQ(answer["expanded"], "[中仲]国");
  EXPECT_THAT(result_keys(), UnorderedElementsAreArray({"中国", "仲国"}));
  EXPECT_EQ(page_->js_calls("clearAdvancedResults").at(0).args, json::array({"[中仲]国"}));
  answer = run_search("中国", "entry", {d});
  EXPECT_EQ(answer["expanded"], "中国");
  EXPECT_THAT(result_keys(), ElementsAre("中国"));
}

TEST_F(AdvancedSearchTest, AFailedDictionaryIsReportedAndStillCountsAsDone) {
  const std::string good = add_numbered("good.mdx", "w", 4);
  const std::string broken = dir_.file("broken.mdx");
  ASSERT_TRUE(fixtures::write_raw(broken, "not a dictionary").has_value());
  state_->config.lock()->all_dicts.push_back({broken, "Broken one"});
  // An empty id is the current directory with a separator: searched, and it fails to open.
  const std::string empty_id = os::absolute_path("");

  const json answer = run_search("w", "entry", {broken, "", good});
  EXPECT_EQ(answer["total"], 3);
  EXPECT_THAT(result_keys(), ElementsAre("w0000", "w0001", "w0002", "w0003"));

  std::vector<PendingError> errors = take_pending_errors(*state_);
  ASSERT_EQ(errors.size(), 2u);
  std::sort(errors.begin(), errors.end(),
            [](const PendingError& a, const PendingError& b) { return a.message < b.message; });
  EXPECT_EQ(errors[0].title, "高级搜索失败");
  EXPECT_THAT(errors[0].message, StartsWith("Broken one: 打开词典失败 " + broken + ": "));
  EXPECT_EQ(errors[1].title, "高级搜索失败");
  EXPECT_THAT(errors[1].message,
              StartsWith(dict_display_name(*state_, empty_id) + ": 打开词典失败 " + empty_id + ": "));
  EXPECT_EQ(errors[1].level, "warning");

  // Every worker sent its final status; the last of them counts all three.
  const Calls statuses = page_->js_calls("updateAdvancedStatus");
  size_t finals = 0;
  for (const auto& s : statuses) finals += s.args == status(3, 3, 4);
  EXPECT_GE(finals, 1u);
  EXPECT_GE(statuses.size(), 3u);
}

TEST_F(AdvancedSearchTest, AFailedListingKeepsTheHitsFoundBeforeIt) {
  fixtures::DictDescription desc;
  desc.key_block_entries = 64;
  const std::string d = add_numbered("cut.mdx", "w", 600, desc);
  // Key block 8 holds entries 512..575: the third run of 256 fails.
  const fixtures::BlockLayout& block = layouts_.at(d).key_blocks.at(8);
  ASSERT_EQ(block.first_entry, 512);
  ASSERT_TRUE(fixtures::xor_byte(d, block.span.offset + block.span.size - 3).has_value());

  run_search("w", "entry", {d});
  EXPECT_EQ(result_keys().size(), 512u);
  EXPECT_EQ(result_keys().back(), "w0511");
  const std::vector<PendingError> errors = take_pending_errors(*state_);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0].message, StartsWith("cut: "));
  EXPECT_EQ(page_->js_calls().back().args, status(1, 1, 512));
}

TEST_F(AdvancedSearchTest, AnUnreadableRecordIsSkippedWithoutAMessage) {
  fixtures::DictDescription desc;
  desc.record_block_size = 256;
  const std::string d = add_numbered("rec.mdx", "w", 120, desc);
  const fixtures::Layout& layout = layouts_.at(d);
  ASSERT_GE(layout.record_blocks.size(), 3u);
  const fixtures::BlockLayout& damaged = layout.record_blocks[1];
  ASSERT_TRUE(fixtures::xor_byte(d, damaged.span.offset + damaged.span.size - 3).has_value());
  std::vector<std::string> readable;
  for (const fixtures::StoredEntry& e : layout.entries) {
    const bool in_damaged = e.record_offset >= damaged.data_offset &&
                            e.record_offset < damaged.data_offset + damaged.decompressed_size;
    if (!in_damaged) readable.push_back(e.key);
  }
  ASSERT_LT(readable.size(), 120u);

  run_search("w\\d", "fulltext", {d});
  EXPECT_EQ(result_keys(), readable);
  EXPECT_TRUE(take_pending_errors(*state_).empty());
}

TEST_F(AdvancedSearchTest, ARunawayPatternEndsOnlyItsDictionaryWithAnError) {
  const std::string a = add_dict("a.mdx", {{"a1", "<p>aab</p>"},
                                           {"a2", "<p>" + std::string(40, 'a') + "!b</p>"},
                                           {"a3", "<p>ab</p>"}});
  const std::string b = add_dict("b.mdx", {{"b1", "<p>ab</p>"}, {"b2", "<p>xaaab</p>"}, {"b3", "<p>b</p>"}});
  // Exponential backtracking on a run of a's that is not followed by b.
  run_search("(a+)+b", "fulltext", {a, b});

  EXPECT_THAT(result_keys(), UnorderedElementsAreArray({"a1", "b1", "b2"}));
  const std::vector<PendingError> errors = take_pending_errors(*state_);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].title, "高级搜索失败");
  EXPECT_THAT(errors[0].message, StartsWith("a: 正则表达式在词条“a2”上超出匹配限制"));
  size_t finals = 0;
  for (const auto& s : page_->js_calls("updateAdvancedStatus")) finals += s.args == status(2, 2, 3);
  EXPECT_GE(finals, 1u);
}

// A worker held at entry 75 of 2,000 (every headword matches) while the test stops the search:
// it must not test another entry nor send anything more.
TEST_F(AdvancedSearchTest, AStopTakesEffectBeforeTheNextEntry) {
  constexpr int64_t kHeldAt = 75;
  const std::string big = add_numbered("big.mdx", "w", 2000);
  const std::string small = add_numbered("small.mdx", "s", 3);

  struct Stop {
    std::string name;
    std::function<void()> stop;
    std::vector<std::string> calls_after;  // the page functions the stop itself causes
    std::vector<std::string> results;      // what state.results then holds
  };
  std::vector<std::string> first_sixty;
  for (int i = 0; i < 60; ++i) first_sixty.push_back(padded("w", i));
  const std::vector<Stop> stops = {
      {"cancel_advanced_search",
       [this] { EXPECT_EQ(cancel_advanced_search(*state_, *page_), (json{{"ok", true}})); },
       {"finishAdvancedStatus"},
       first_sixty},
      {"search",  // as the search command does before it starts its own thread
       [this] {
         ++state_->search_generation;
         ++state_->advanced_generation;
         state_->last_advanced_query.lock()->reset();
       },
       {},
       first_sixty},
      {"a newer advanced search",
       [this, &small] { run_search("s", "entry", {small}); },
       {"clearAdvancedResults", "appendAdvancedResults", "updateAdvancedStatus",
        "updateAdvancedStatus"},
       {"s0000", "s0001", "s0002"}},
  };
  for (const Stop& s : stops) {
    SCOPED_TRACE(s.name);
    page_->clear();
    state_->results.lock()->clear();
    auto gate = std::make_shared<Gate>(kHeldAt);
    std::shared_ptr<AdvancedSearchJob> job = make_job("^w", "fulltext");
    job->before_entry = [gate](int64_t entry_no) { (*gate)(entry_no); };
    WorkerThread worker(big, job);
    ASSERT_TRUE(gate->wait_until_reached());
    const size_t before = page_->js_calls().size();
    s.stop();
    gate->open();
    worker.join();

    std::vector<int64_t> expected_seen;
    for (int64_t n = 0; n <= kHeldAt; ++n) expected_seen.push_back(n);
    EXPECT_EQ(gate->seen(), expected_seen);
    const Calls calls = page_->js_calls();
    // Before the stop: two batches of 30, each with its status.
    ASSERT_EQ(before, 4u);
    EXPECT_EQ(calls[3].args, status(0, 1, 60));
    std::vector<std::string> after;
    for (size_t i = before; i < calls.size(); ++i) after.push_back(calls[i].fn);
    EXPECT_EQ(after, s.calls_after);
    for (size_t i = before; i < calls.size(); ++i) {
      if (calls[i].fn == "appendAdvancedResults") {
        EXPECT_THAT(row_keys(calls[i]), ElementsAre("s0000", "s0001", "s0002"));
      }
    }
    EXPECT_EQ(result_keys(), s.results);
    EXPECT_EQ(job->done_dicts.load(), 1u);
  }
}

TEST_F(AdvancedSearchTest, ABatchOfAStoppedSearchIsDroppedUnsent) {
  const std::string d = add_numbered("d.mdx", "w", 3);
  std::shared_ptr<AdvancedSearchJob> job = make_job("w", "entry");
  std::vector<AdvancedHit> batch = {{"w0000", 0}, {"w0001", 1}};
  flush_advanced_batch(*job, d, "d", batch);
  EXPECT_TRUE(batch.empty());
  EXPECT_EQ(result_keys(), (std::vector<std::string>{"w0000", "w0001"}));
  EXPECT_EQ(job->hits.load(), 2u);

  page_->clear();
  ++state_->advanced_generation;
  batch = {{"w0002", 2}};
  flush_advanced_batch(*job, d, "d", batch);
  EXPECT_TRUE(batch.empty());
  EXPECT_EQ(result_keys().size(), 2u);
  EXPECT_EQ(job->hits.load(), 2u);
  EXPECT_TRUE(page_->events().empty());
}

// While the page is behind, a worker does not wait: its hits gather into one larger batch,
// sent as soon as the page has room; only a batch grown to kAdvancedMaxBatch waits for it.
TEST_F(AdvancedSearchTest, WhileThePageIsBehindHitsGatherIntoLargerBatches) {
  constexpr int kHits = 5000;
  const std::string d = add_numbered("many.mdx", "w", kHits);
  auto page = std::make_shared<SlowPageAppHandle>();
  page_ = page;
  std::vector<std::string> all;
  for (int i = 0; i < kHits; ++i) all.push_back(padded("w", i));

  std::shared_ptr<AdvancedSearchJob> job = make_job("^w", "entry");
  WorkerThread worker(d, job);
  // The first 30 go at once (nothing was waiting), with their status; then the page has no
  // room, and the worker scans on until its batch is full.
  ASSERT_TRUE(page->wait_until_producer_waits(2));
  Calls calls = page->js_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(row_keys(calls[0]).size(), kAdvancedBatchSize);
  EXPECT_EQ(calls[1].args, status(0, 1, kAdvancedBatchSize));

  page->take_all();  // the full batch goes; the rest gathers while the page is behind again
  ASSERT_TRUE(page->wait_until_producer_waits(4));
  calls = page->js_calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(row_keys(calls[2]).size(), kAdvancedMaxBatch);
  EXPECT_EQ(calls[3].args, status(0, 1, kAdvancedBatchSize + kAdvancedMaxBatch));

  page->take_all();  // the scan has ended: the last batch and the final status
  worker.join();
  calls = page->js_calls();
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(row_keys(calls[4]).size(), kHits - kAdvancedBatchSize - kAdvancedMaxBatch);
  EXPECT_EQ(calls[5].args, status(0, 1, kHits));
  EXPECT_EQ(calls[6].args, status(1, 1, kHits));
  std::vector<std::string> sent;
  for (const auto& append : page->js_calls("appendAdvancedResults")) {
    const std::vector<std::string> keys = row_keys(append);
    sent.insert(sent.end(), keys.begin(), keys.end());
  }
  EXPECT_EQ(sent, all);
  EXPECT_EQ(result_keys(), all);
}

TEST_F(AdvancedSearchTest, CancelRaisesTheGenerationAndFinishesTheStatusEachTime) {
  state_->advanced_generation = 4;
  for (int i = 0; i < 2; ++i) EXPECT_EQ(cancel_advanced_search(*state_, *page_), (json{{"ok", true}}));
  EXPECT_EQ(state_->advanced_generation.load(), 6u);
  const Calls finished = page_->js_calls("finishAdvancedStatus");
  ASSERT_EQ(finished.size(), 2u);
  EXPECT_EQ(finished[0].args, json::array());
}

// A worker waiting for the page stops at once when the search is stopped, and sends nothing
// more: neither its batch nor a status.
TEST_F(AdvancedSearchTest, AStopWhileWaitingForThePageSendsNothingMore) {
  const std::string d = add_numbered("many.mdx", "w", 5000);
  auto page = std::make_shared<SlowPageAppHandle>();
  page_ = page;
  std::shared_ptr<AdvancedSearchJob> job = make_job("^w", "entry");
  WorkerThread worker(d, job);
  ASSERT_TRUE(page->wait_until_producer_waits(2));
  EXPECT_EQ(cancel_advanced_search(*state_, *page), (json{{"ok", true}}));
  worker.join();
  std::vector<std::string> fns;
  for (const auto& call : page->js_calls()) fns.push_back(call.fn);
  EXPECT_THAT(fns, ElementsAre("appendAdvancedResults", "updateAdvancedStatus", "finishAdvancedStatus"));
  EXPECT_EQ(result_keys().size(), kAdvancedBatchSize);
  EXPECT_EQ(job->done_dicts.load(), 1u);
}

}  // namespace
}  // namespace quillory

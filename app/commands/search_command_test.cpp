#include "app/commands/search_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/base/percent_encoding.h"
#include "app/core/page_bridge.h"
#include "app/core/log.h"
#include "app/core/mdx_origins.h"
#include "app/dict/headword_search.h"
#include "app/dict/reader_cache.h"
#include "tests/fixtures/mdict_writer.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/support/recording_app_handle.h"
#include "tests/support/slow_page_app_handle.h"

namespace quillory {
namespace {

using nlohmann::json;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::StartsWith;

std::vector<std::string> keys_of(const json& results) {
  std::vector<std::string> keys;
  for (const json& result : results) keys.push_back(result["key"]);
  return keys;
}

// A state over fixture dictionaries in a temporary folder, with one current group.
class SearchFixture : public testing::Test {
 protected:
  std::string add_dict(const std::string& file, std::vector<std::string> keys,
                       fixtures::DictDescription desc = {}) {
    for (const std::string& key : keys) desc.entries.emplace_back(key, "<p>" + key + "</p>");
    const std::string path = dir_.file(file);
    auto layout = fixtures::write_mdx(path, desc);
    EXPECT_TRUE(layout.has_value()) << file;
    if (layout.has_value()) layouts_[path] = *layout;
    return path;
  }

  std::string add_broken(const std::string& file) {
    const std::string path = dir_.file(file);
    EXPECT_TRUE(fixtures::write_raw(path, "not a dictionary at all").has_value());
    return path;
  }

  void make_state(std::vector<std::string> group, std::vector<DictMeta> all_dicts = {},
                  VariantTable variants = {}) {
    AppConfig config;
    config.all_dicts = std::move(all_dicts);
    config.groups.insert_or_assign("g", std::move(group));
    config.current_group = "g";
    state_ = std::make_shared<AppState>(dir_.path(), std::move(config), std::move(variants),
                                        dir_.file("quillory.log"));
  }

  // Runs one search as the search command would, on this thread.
  void search(const std::string& keyword, bool use_variants = false) {
    app_->clear();
    const uint64_t generation = ++state_->search_generation;
    headword_search_thread(HeadwordSearchJob{app_, keyword, state_, generation, use_variants});
  }

  // The keys sent with the one updateResults call.
  std::vector<std::string> result_keys() {
    auto calls = app_->js_calls("updateResults");
    EXPECT_EQ(calls.size(), 1u);
    return calls.empty() ? std::vector<std::string>{} : keys_of(calls[0].args[0]);
  }

  int64_t entry_no(const std::string& path, const std::string& key) {
    return layouts_.at(path).entry_no(key);
  }

  fixtures::TempDir dir_;
  std::map<std::string, fixtures::Layout> layouts_;
  std::shared_ptr<AppState> state_;
  std::shared_ptr<RecordingAppHandle> app_ = std::make_shared<RecordingAppHandle>();
};

TEST_F(SearchFixture, OrdersExactFirstThenShorterThenBytesAndOpensTheExactHit) {
  const std::string d = add_dict("one.mdx", {"abc", "AB", "ab", "abd", "abcd", "a", "b", "xab"});
  make_state({d});
  search("ab");
  EXPECT_THAT(result_keys(), ElementsAre("AB", "ab", "abc", "abd", "abcd"));
  EXPECT_EQ(*state_->results.lock(), (std::vector<SearchResult>{
                                         {"AB", {{d, "one", entry_no(d, "AB")}}},
                                         {"ab", {{d, "one", entry_no(d, "ab")}}},
                                         {"abc", {{d, "one", entry_no(d, "abc")}}},
                                         {"abd", {{d, "one", entry_no(d, "abd")}}},
                                         {"abcd", {{d, "one", entry_no(d, "abcd")}}},
                                     }));
  auto shown = app_->js_calls("setContent");
  ASSERT_EQ(shown.size(), 1u);
  ASSERT_EQ(shown[0].args[0].size(), 1u);
  EXPECT_EQ(shown[0].args[0][0]["url"], dictionary_origin(d) + "/entry/" + percent_encode(d) +
                                            "?ifid=dict-iframe-0&idx=" +
                                            std::to_string(entry_no(d, "AB")) + "&k=AB");
  // updateResults comes first, then the entry.
  auto calls = app_->js_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].fn, "updateResults");
}

TEST_F(SearchFixture, OnlyAsciiCapitalsAreFolded) {
  const std::string d = add_dict("one.mdx", {"Éclair", "éclair", "ÉCLAT", "E", "ecl"});
  make_state({d});
  search("Écl");
  EXPECT_THAT(result_keys(), ElementsAre("ÉCLAT", "Éclair"));
  EXPECT_TRUE(app_->js_calls("setContent").empty());  // no exact hit
}

TEST_F(SearchFixture, MergesAGroupInGroupOrderAndReportsTheFailedDictionary) {
  const std::string first = add_dict("first.mdx", {"apple", "apply", "banana"});
  const std::string broken = add_broken("broken.mdx");
  const std::string second = add_dict("second.v2.mdx", {"Apple", "apple", "apple", "applesauce"});
  make_state({second, broken, first}, {{first, "First"}, {broken, "Broken"}, {first, "First again"}});
  search("APPLE");

  const std::string first_name = "First again";  // a later all_dicts entry wins in the snapshot
  std::vector<SearchResult> expected = {
      {"Apple", {{second, "second.v2", entry_no(second, "Apple")}}},
      {"apple",
       {{second, "second.v2", entry_no(second, "apple")},
        {second, "second.v2", entry_no(second, "apple") + 1},
        {first, first_name, entry_no(first, "apple")}}},
      {"applesauce", {{second, "second.v2", entry_no(second, "applesauce")}}},
  };
  EXPECT_EQ(*state_->results.lock(), expected);
  auto sent = app_->js_calls("updateResults");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].args, json::array({json::parse(results_json(expected))}));

  // The exact hit is the first result equal to the keyword: Apple.
  auto shown = app_->js_calls("setContent");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].args[0][0]["url"], dictionary_origin(second) + "/entry/" + percent_encode(second) +
                                            "?ifid=dict-iframe-0&idx=" +
                                            std::to_string(entry_no(second, "Apple")) + "&k=Apple");

  std::vector<PendingError> errors = take_pending_errors(*state_);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].title, "部分词典搜索失败");
  EXPECT_THAT(errors[0].message, StartsWith("共 1 本未能参与本次搜索：Broken：打开词典失败 " + broken + ": "));
  EXPECT_EQ(errors[0].level, "warning");
}

TEST_F(SearchFixture, EntryUrlsOfAnExactHitInSeveralDictionaries) {
  const std::string a = add_dict("a.mdx", {"中文", "中"});
  const std::string b = add_dict("b b.mdx", {"中文"});
  make_state({a, b}, {{a, "甲"}, {b, "乙"}});
  search("中文");
  EXPECT_THAT(result_keys(), ElementsAre("中文"));
  auto shown = app_->js_calls("setContent");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].args[0],
            json::parse("[{\"dict_name\":\"甲\",\"url\":\"" + dictionary_origin(a) + "/entry/" + percent_encode(a) +
                        "?ifid=dict-iframe-0&idx=" + std::to_string(entry_no(a, "中文")) +
                        "&k=%E4%B8%AD%E6%96%87\"},{\"dict_name\":\"乙\",\"url\":\"" + dictionary_origin(b) + "/entry/" +
                        percent_encode(b) + "?ifid=dict-iframe-1&idx=0&k=%E4%B8%AD%E6%96%87\"}]"));
}

TEST_F(SearchFixture, BlankKeywordOrEmptyGroupPublishesAnEmptyListWithoutScanning) {
  const std::string broken = add_broken("broken.mdx");
  make_state({broken});
  *state_->results.lock() = {SearchResult{"old", {}}};
  search(" \t\u3000");
  EXPECT_THAT(result_keys(), ElementsAre());
  EXPECT_TRUE(state_->results.lock()->empty());
  EXPECT_TRUE(take_pending_errors(*state_).empty());  // nothing was opened

  make_state({});
  search("a");
  EXPECT_THAT(result_keys(), ElementsAre());
}

// A search overtaken before it starts costs nothing: it opens no dictionary (so it finds no
// failure to report) and sends nothing.
TEST_F(SearchFixture, OvertakenBeforeItStartsItOpensAndPublishesNothing) {
  const std::string d = add_dict("one.mdx", {"ab"});
  const std::string broken1 = add_broken("x.mdx");
  const std::string broken2 = add_broken("y.mdx");
  make_state({broken1, d, broken2});
  *state_->results.lock() = {SearchResult{"old", {}}};
  const uint64_t generation = ++state_->search_generation;
  ++state_->search_generation;  // a newer search has started
  headword_search_thread(HeadwordSearchJob{app_, "ab", state_, generation, false});

  EXPECT_TRUE(app_->events().empty());
  EXPECT_EQ(*state_->results.lock(), (std::vector<SearchResult>{{"old", {}}}));
  EXPECT_TRUE(take_pending_errors(*state_).empty());
  EXPECT_EQ(thread_reader_cache().size(), 0u);
}

TEST_F(SearchFixture, ListingFailureDropsTheDictionarysHits) {
  fixtures::DictDescription desc;
  desc.key_block_entries = 2;
  const std::string damaged = add_dict("damaged.mdx", {"aa", "ab", "ac", "ad", "ae", "af"}, desc);
  const std::string good = add_dict("good.mdx", {"ab"});
  const fixtures::Layout& layout = layouts_.at(damaged);
  ASSERT_GE(layout.key_blocks.size(), 3u);
  const fixtures::Span last = layout.key_blocks.back().span;
  ASSERT_TRUE(fixtures::xor_byte(damaged, last.offset + last.size - 1).has_value());
  make_state({damaged, good});
  search("a");
  std::vector<PendingError> errors = take_pending_errors(*state_);
  ASSERT_EQ(errors.size(), 1u) << "the damage was not found while opening or listing";
  EXPECT_THAT(errors[0].message, StartsWith("共 1 本未能参与本次搜索：damaged："));
  EXPECT_EQ(*state_->results.lock(), (std::vector<SearchResult>{{"ab", {{good, "good", 0}}}}));
}

// A long list, and keys, ids and names that need escaping or hold malformed UTF-8: the search
// writes the updateResults payload itself, so it must be the bridge's bytes exactly, and its
// merge must give what merging by key and ordering the merged results gives.
TEST_F(SearchFixture, ALongListIsMergedOrderedAndSentAsTheBridgeWouldSendIt) {
  std::vector<std::string> many;
  for (int i = 0; i < 3000; ++i) many.push_back("k" + std::to_string(i * 7919 % 10007));
  const std::vector<std::string> odd = {"k\"q", "k\\b", "k\tt", "k\x01", "k\x7f", "kÉ", "k中", "K"};
  many.insert(many.end(), odd.begin(), odd.end());
  const std::string a = add_dict("a \"q\" \\ b.mdx", many);
  const std::string b = add_dict("b.mdx", {"k1", "k\"q", "K", "k", "k中", "x"});
  make_state({a, b}, {{a, "名\"\\\x02\xfe"}});
  search("k");

  // The list goes in pieces of kResultsPerCall: updateResults with the first (the entry of the
  // exact hit K right after it), then appendResults with the rest.
  const std::vector<SearchResult> results = *state_->results.lock();
  ASSERT_GT(results.size(), kResultsPerCall);
  auto events = app_->events();
  std::vector<std::string> fns;
  for (const RecordingAppHandle::JsCallRecord& call : app_->js_calls()) fns.push_back(call.fn);
  EXPECT_THAT(fns, ElementsAre("updateResults", "setContent", "appendResults"));
  ASSERT_EQ(events.size(), 3u);
  // Each payload is the bridge's own bytes for what it carries, and carries its piece.
  const auto expect_sent_as_the_bridge_sends = [&](const std::string& payload, const std::string& fn, size_t begin,
                                                   size_t end) {
    const json sent = json::parse(payload);
    RecordingAppHandle bridge;
    call_js(bridge, fn, sent["args"]);
    EXPECT_EQ(bridge.only_js_call_payload(), payload);
    EXPECT_EQ(sent["args"], json::array({json::parse(results_json(std::span(results).subspan(begin, end - begin)))}));
  };
  expect_sent_as_the_bridge_sends(events[0].payload, "updateResults", 0, kResultsPerCall);
  expect_sent_as_the_bridge_sends(events[2].payload, "appendResults", kResultsPerCall, results.size());
  EXPECT_TRUE(take_pending_errors(*state_).empty());

  // The reference: every hit in group and entry order, merged by key, then ordered.
  std::map<std::string, std::vector<ResultSource>> merged;
  for (const auto& [path, name] : {std::pair{a, std::string("名\"\\\x02\xfe")}, {b, std::string("b")}}) {
    const fixtures::Layout& layout = layouts_.at(path);
    for (const fixtures::StoredEntry& entry : layout.entries) {
      if (ascii_prefix_fits(entry.key, "k")) merged[entry.key].push_back({path, name, entry.entry_no});
    }
  }
  std::vector<SearchResult> expected;
  for (auto& [key, sources] : merged) expected.push_back({key, std::move(sources)});
  std::stable_sort(expected.begin(), expected.end(), [](const SearchResult& x, const SearchResult& y) {
    return search_result_less("k", x, y);
  });
  EXPECT_EQ(results.size(), expected.size());
  EXPECT_TRUE(results == expected);
}

TEST_F(SearchFixture, ScansRunOnThePoolNotOnTheSearchingThread) {
  const std::string d = add_dict("one.mdx", {"ab", "abc"});
  make_state({d});
  search("ab");
  EXPECT_THAT(result_keys(), ElementsAre("ab", "abc"));
  // The searching thread ends with its search; its own cache must not have been used.
  EXPECT_EQ(thread_reader_cache().size(), 0u);
}

// The pool asks TBB for no more workers than TBB gives, so its start prints nothing (each test
// runs in a process of its own, so this search starts the pool).
TEST_F(SearchFixture, ThePoolStartsWithoutALibraryWarning) {
  const std::string d = add_dict("one.mdx", {"ab"});
  make_state({d});
  testing::internal::CaptureStderr();
  search("ab");
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_THAT(result_keys(), ElementsAre("ab"));
  EXPECT_EQ(printed, "");
}

// Many searches wait on the pool at once, each returning as soon as its own scans are done,
// while the pool is still signalling the others.
TEST_F(SearchFixture, ManySearchesWaitingOnThePoolAtOnceAllFinish) {
  const std::string first = add_dict("first.mdx", {"ab", "abc"});
  const std::string second = add_dict("second.mdx", {"abd"});
  make_state({first, second});
  constexpr int kThreads = 8;
  constexpr int kSearchesEach = 40;
  std::vector<std::shared_ptr<RecordingAppHandle>> apps;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) apps.push_back(std::make_shared<RecordingAppHandle>());
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kSearchesEach; ++i) {
        // Each search is current when it ends: the generation is never raised here.
        headword_search_thread(HeadwordSearchJob{apps[t], "ab", state_, 0, false});
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& app : apps) {
    auto calls = app->js_calls("updateResults");
    ASSERT_EQ(calls.size(), static_cast<size_t>(kSearchesEach));
    EXPECT_THAT(keys_of(calls.back().args[0]), ElementsAre("ab", "abc", "abd"));
  }
}

TEST_F(SearchFixture, VariantsWidenEveryCharacterAndTheRestIsMatchedCaselessly) {
  VariantTable variants = {{"说", {"説"}}, {"话", {"話", "说話"}}};
  const std::string d = add_dict(
      "v.mdx", {"说话", "説话", "説話", "説話人", "说说", "说法", "説明", "x说话", "说", "説a", "説A", "説b"});
  make_state({d}, {}, variants);
  search("说话", true);
  // The exact hit, then two characters in byte order (説 is E8 AA AC, 说 E8 AF B4), then three.
  EXPECT_THAT(result_keys(), ElementsAre("说话", "説話", "説话", "说说", "説話人"));
  search("说A", true);
  EXPECT_THAT(result_keys(), ElementsAre("説A", "説a"));
  // With variants off only the exact first character counts.
  search("说话", false);
  EXPECT_THAT(result_keys(), ElementsAre("说话"));
}

TEST_F(SearchFixture, CharactersOutsideTheRangesAreNeverWidened) {
  VariantTable variants = {{"a", {"b"}}, {"ㄅ", {"ㄆ"}}, {"ꀀ", {"x"}}};
  const std::string d = add_dict("v.mdx", {"ab", "bb", "ㄅa", "ㄆa", "ꀀ", "x"});
  make_state({d}, {}, variants);
  search("a", true);
  EXPECT_THAT(result_keys(), ElementsAre("ab"));
  search("ㄅ", true);
  EXPECT_THAT(result_keys(), ElementsAre("ㄅa"));
  search("ꀀ", true);
  EXPECT_THAT(result_keys(), ElementsAre("ꀀ"));
}

// The pieces of a long list go only while the page has room for them; a newer search stops
// the ones still to come, also while the search waits for the page.
TEST_F(SearchFixture, PiecesWaitForThePageAndStopOnceANewerSearchStarts) {
  std::vector<std::string> keys;
  for (int i = 0; i < 5000; ++i) keys.push_back("k" + std::to_string(10000 + i));
  const std::string d = add_dict("many.mdx", keys);
  make_state({d});
  for (const bool overtaken : {false, true}) {
    SCOPED_TRACE(overtaken ? "overtaken while waiting" : "the page takes them");
    auto page = std::make_shared<SlowPageAppHandle>();
    const uint64_t generation = ++state_->search_generation;
    std::thread search([&] { headword_search_thread(HeadwordSearchJob{page, "k", state_, generation, false}); });
    // Two calls fill the page's room; the third piece waits.
    ASSERT_TRUE(page->wait_until_producer_waits(2));
    std::vector<std::string> fns;
    for (const auto& call : page->js_calls()) fns.push_back(call.fn);
    EXPECT_THAT(fns, ElementsAre("updateResults", "appendResults"));
    if (overtaken) {
      ++state_->search_generation;
    } else {
      page->take(1);
    }
    search.join();

    std::vector<std::string> sent;
    for (const auto& call : page->js_calls()) {
      for (const json& result : call.args[0]) sent.push_back(result["key"]);
    }
    EXPECT_EQ(sent.size(), overtaken ? 2 * kResultsPerCall : keys.size());
    EXPECT_EQ(page->js_calls().size(), overtaken ? 2u : 3u);
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), keys.begin()));  // all the same length: byte order
  }
}

// A page during whose taking of one page function a newer search starts: its command, on the
// window's thread, moves the generation on at any moment.
class PageStartingASearchWith : public RecordingAppHandle {
 public:
  PageStartingASearchWith(AppState& state, std::string fn) : state_(state), call_("{\"fn\":\"" + fn + "\"") {}

  TextResult<void> emit(std::string_view event, std::string_view payload_json) override {
    TextResult<void> sent = RecordingAppHandle::emit(event, payload_json);
    if (payload_json.starts_with(call_)) ++state_.search_generation;
    return sent;
  }

 private:
  AppState& state_;
  const std::string call_;
};

// Once a newer search has started, the older one sends nothing more: not the entry of its
// exact hit, not the pieces still to come.
TEST_F(SearchFixture, ASearchOvertakenAsItsRowsGoSendsNothingMore) {
  std::vector<std::string> keys{"k"};
  for (int i = 0; i < 3000; ++i) keys.push_back("k" + std::to_string(10000 + i));
  make_state({add_dict("one.mdx", keys)});
  auto page = std::make_shared<PageStartingASearchWith>(*state_, "updateResults");
  const uint64_t generation = ++state_->search_generation;
  headword_search_thread(HeadwordSearchJob{page, "k", state_, generation, false});
  std::vector<std::string> fns;
  for (const auto& call : page->js_calls()) fns.push_back(call.fn);
  EXPECT_THAT(fns, ElementsAre("updateResults"));
}

size_t threads_of_this_process() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoul(line.substr(8));
  }
  return 0;
}

// A burst of commands (a key held down): while the searches that started cannot end (their
// failure report waits for the pending errors' lock, held here), the commands that follow start
// no thread of their own and scan nothing; once they can end, only the newest one still runs,
// and it alone publishes.
TEST_F(SearchFixture, ABurstOfSearchesRunsOnlyTheNewestOnFewThreads) {
  const std::string d = add_dict("one.mdx", {"ab", "abc", "abcd"});
  const std::string broken = add_broken("broken.mdx");
  make_state({broken, d});
  search("ab");  // the pool starts
  ASSERT_EQ(take_pending_errors(*state_).size(), 1u);
  app_->clear();
  const size_t threads_before = threads_of_this_process();

  constexpr int kBurst = 200;
  size_t threads_during = 0;
  {
    auto held = state_->pending_errors.lock();
    for (int i = 0; i < kBurst; ++i) {
      const uint64_t generation = ++state_->search_generation;
      start_headword_search(HeadwordSearchJob{app_, i + 1 < kBurst ? "ab" : "abc", state_, generation, false});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // time for more threads, were any started
    threads_during = threads_of_this_process();
  }
  // Done when the last search has published (a thread still ending holds the state no more).
  for (int i = 0; i < 6000 && app_->js_calls("updateResults").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_LE(threads_during, threads_before + kSearchThreads);
  const auto published = app_->js_calls("updateResults");
  ASSERT_EQ(published.size(), 1u);
  EXPECT_THAT(keys_of(published[0].args[0]), ElementsAre("abc", "abcd"));
  // Each search that scanned reported the broken dictionary: the ones held, and the newest.
  const size_t scanned = take_pending_errors(*state_).size();
  EXPECT_GE(scanned, 1u);
  EXPECT_LE(scanned, kSearchThreads + 1);
}

}  // namespace
}  // namespace quillory

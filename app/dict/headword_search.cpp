#include "app/dict/headword_search.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>

#include "app/base/text_result.h"
#include "app/core/config_store.h"
#include "app/core/log.h"
#include "app/dict/reader_cache.h"
#include "mdx/utils/utils.h"
#include "platform/text/utf8.h"

namespace quillory {
namespace {

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  text::for_each_code_point(text, [&out](char32_t c) { out.push_back(c); });
  return out;
}

std::string utf8(char32_t c) {
  std::string out;
  text::append_utf8(out, c);
  return out;
}

bool has_variants(char32_t c) {
  return (c >= 0x3400 && c <= 0x9FFF) || (c >= 0x20000 && c <= 0x3FFFF);
}

// c as a literal outside a class: ASCII punctuation and blanks behind a backslash, control
// characters as \x{..}, everything else as itself.
void append_literal(std::string& pattern, char32_t c) {
  if (c < 0x20 || c == 0x7F) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    pattern += "\\x{";
    pattern += kHex[c >> 4];
    pattern += kHex[c & 0x0F];
    pattern += '}';
  } else if (c < 0x80 && !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) {
    pattern += '\\';
    pattern += static_cast<char>(c);
  } else {
    text::append_utf8(pattern, c);
  }
}

HeadwordMatcher plain_matcher(std::string_view keyword) {
  HeadwordMatcher matcher;
  matcher.prefixes.emplace_back(keyword);
  return matcher;
}

bool is_exact(std::string_view key, std::string_view keyword) { return mdx::ascii_iequals(key, keyword); }

// What the order of results looks at in a key besides its bytes, worked out once per key.
struct ResultRank {
  bool exact = false;
  size_t chars = 0;

  static ResultRank of(std::string_view key, std::string_view keyword) {
    return ResultRank{is_exact(key, keyword), text::count_code_points(key)};
  }
};

// The order of results (search_result_less): exact first, then fewer characters, then bytes.
bool ranked_key_less(const ResultRank& a_rank, std::string_view a, const ResultRank& b_rank,
                     std::string_view b) {
  if (a_rank.exact != b_rank.exact) return a_rank.exact;
  if (a_rank.chars != b_rank.chars) return a_rank.chars < b_rank.chars;
  return a < b;  // compares bytes as unsigned
}

// The pool that scans dictionaries. Work is only ever enqueued and waited for outside the pool,
// so a search thread never scans on its own (short-lived) reader cache. The arena asks for what
// TBB gives: its workers number one fewer than the default concurrency, the last slot being
// reserved for a calling thread (which stays empty here). Asking for a worker per core instead
// gets no more threads, only TBB's warning on the terminal.
tbb::task_arena& scan_arena() {
  static tbb::task_arena* arena = [] {
    auto* created = new tbb::task_arena(tbb::task_arena::automatic, 1);
    created->initialize();
    return created;
  }();
  return *arena;  // lives for the run, like its threads' reader caches
}

// Runs body(i) for every i below n, each as a task of its own on the pool, and waits for all
// of them; an exception of a body comes out here.
template <typename Body>
void run_on_pool(size_t n, const Body& body) {
  // The promise is shared with the task: the waiter may wake and return while set_value is
  // still running on the pool thread, so the waiter's stack must not own it.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  scan_arena().enqueue([done, n, &body] {
    try {
      tbb::parallel_for(
          tbb::blocked_range<size_t>(0, n, 1),
          [&](const tbb::blocked_range<size_t>& range) {
            for (size_t i = range.begin(); i != range.end(); ++i) body(i);
          },
          tbb::simple_partitioner());
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  finished.get();
}

// The hits of every dictionary, in the order of ids, each scanned whole on one pool thread.
// Every task scans one dictionary not yet taken: the first its thread has open when there is
// one, else the last left, so that the others stay for tasks that may yet start on threads
// that have them open. Which threads run the tasks varies from search to search; without the
// preference a dictionary often went to a thread that had to open it again (for a large one,
// a sizeable part of the scan).
std::vector<std::vector<HeadwordHit>> scan_all(const HeadwordMatcher& matcher, AppState& state,
                                               FailedDicts& failed, const std::vector<std::string>& ids,
                                               const StillWanted& wanted) {
  std::vector<std::vector<HeadwordHit>> hits(ids.size());
  std::vector<std::atomic<bool>> taken(ids.size());  // all false
  // Worked out once, so that a task looks at its own thread's few readers, not at every id.
  std::unordered_multimap<std::string_view, size_t> positions;
  for (size_t i = 0; i < ids.size(); ++i) positions.emplace(ids[i], i);
  std::atomic<size_t> untaken_end{ids.size()};  // every position from here on is taken
  auto take_open = [&]() -> std::optional<size_t> {
    std::optional<size_t> found;
    thread_reader_cache().for_each_id([&](const std::string& id) {
      auto [first, last] = positions.equal_range(id);
      for (auto it = first; it != last && !found; ++it) {
        const size_t i = it->second;
        if (!taken[i].load(std::memory_order_relaxed) && !taken[i].exchange(true)) found = i;
      }
      return !found;
    });
    return found;
  };
  auto take_last = [&]() -> std::optional<size_t> {
    for (size_t k = untaken_end.load(); k-- > 0;) {
      if (taken[k].load(std::memory_order_relaxed)) continue;
      if (!taken[k].exchange(true)) {
        size_t end = untaken_end.load();
        while (end > k && !untaken_end.compare_exchange_weak(end, k)) {
        }
        return k;
      }
    }
    return std::nullopt;
  };
  // As many tasks as dictionaries: every dictionary is taken exactly once. A task scans up to
  // a fair share of the dictionaries its thread has open before it opens one, so that a large
  // group is not opened again on every thread that happens to run its tasks.
  const size_t threads = static_cast<size_t>(std::max(1, scan_arena().max_concurrency()));
  const size_t share = (ids.size() + threads - 1) / threads;
  run_on_pool(ids.size(), [&](size_t) {
    thread_reader_cache().share_budget(&worker_reader_budget());
    for (size_t scanned = 0; scanned < share; ++scanned) {
      if (wanted && !wanted()) return;  // overtaken: nothing more is opened
      std::optional<size_t> i = take_open();
      if (!i && scanned == 0) i = take_last();
      if (!i) return;
      hits[*i] = scan_dictionary_headwords(matcher, state, failed, ids[*i], wanted);
    }
  });
  return hits;
}

// The hits of every dictionary merged by key and put in result order (search_result_less),
// each key's sources in group order and, within a dictionary, in entry order. One stable sort
// of the hits does both, by search_result_less's criteria worked out once per hit: they depend
// on the key alone, so equal keys end up next to each other in the order they were found.
std::vector<SearchResult> merge_in_order(std::string_view keyword,
                                         std::vector<std::vector<HeadwordHit>>& hits,
                                         const std::vector<std::string>& ids,
                                         const std::vector<std::string>& dict_names) {
  struct Ref {
    HeadwordHit* hit;
    uint32_t dict;
    ResultRank rank;
  };
  size_t total = 0;
  for (const std::vector<HeadwordHit>& list : hits) total += list.size();
  std::vector<Ref> refs;
  refs.reserve(total);
  for (size_t d = 0; d < hits.size(); ++d) {
    for (HeadwordHit& hit : hits[d]) {
      refs.push_back(Ref{&hit, static_cast<uint32_t>(d), ResultRank::of(hit.key, keyword)});
    }
  }
  std::stable_sort(refs.begin(), refs.end(), [](const Ref& a, const Ref& b) {
    return ranked_key_less(a.rank, a.hit->key, b.rank, b.hit->key);
  });

  std::vector<SearchResult> results;
  for (const Ref& ref : refs) {
    if (results.empty() || results.back().key != ref.hit->key) {
      results.push_back(SearchResult{std::move(ref.hit->key), {}});
    }
    results.back().sources.push_back(
        ResultSource{ids[ref.dict], dict_names[ref.dict], static_cast<int64_t>(ref.hit->idx)});
  }
  return results;
}

}  // namespace

bool ascii_prefix_fits(std::string_view headword, std::string_view prefix) {
  if (headword.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (mdx::ascii_lower(headword[i]) != mdx::ascii_lower(prefix[i])) return false;
  }
  return true;
}

bool HeadwordMatcher::matches(std::string_view headword) const {
  for (const std::string& prefix : prefixes) {
    if (!ascii_prefix_fits(headword, prefix)) continue;
    if (!regex) return true;
    RegexResult<bool> found = regex->search(headword);
    return found.has_value() && *found;  // a matcher failure counts as no match
  }
  return false;
}

std::vector<char32_t> variant_chars(char32_t c, const VariantTable& variants) {
  std::vector<char32_t> chars{c};
  if (!has_variants(c)) return chars;
  auto entry = variants.find(utf8(c));
  if (entry == variants.end()) return chars;
  for (const std::string& text : entry->second) {
    for (char32_t variant : code_points(text)) {
      if (std::find(chars.begin(), chars.end(), variant) == chars.end()) chars.push_back(variant);
    }
  }
  return chars;
}

std::string escape_class_char(char32_t c) {
  std::string out;
  if (c == '[' || c == '\\' || c == ']' || c == '^' || c == '-') out += '\\';
  text::append_utf8(out, c);
  return out;
}

HeadwordMatcher build_variant_matcher(std::string_view keyword, const VariantTable& variants) {
  // A keyword that is not UTF-8 could not be compiled as a UTF pattern anyway.
  if (!text::is_valid_utf8(keyword)) return plain_matcher(keyword);
  std::string pattern = "^";
  bool any_class = false;
  std::vector<char32_t> first;
  bool at_first = true;
  for (char32_t c : code_points(keyword)) {
    std::vector<char32_t> chars = variant_chars(c, variants);
    if (chars.size() == 1) {
      append_literal(pattern, c);
    } else {
      any_class = true;
      pattern += '[';
      for (char32_t variant : chars) pattern += escape_class_char(variant);
      pattern += ']';
    }
    if (at_first) first = std::move(chars);
    at_first = false;
  }
  if (!any_class) return plain_matcher(keyword);

  RegexOptions options;
  options.caseless = true;
  RegexResult<Regex> compiled = Regex::compile(pattern, options);
  if (!compiled.has_value()) return plain_matcher(keyword);
  HeadwordMatcher matcher;
  for (char32_t c : first) matcher.prefixes.push_back(utf8(c));
  matcher.regex.emplace(std::move(compiled).value());
  return matcher;
}

bool search_result_less(std::string_view keyword, const SearchResult& a, const SearchResult& b) {
  return ranked_key_less(ResultRank::of(a.key, keyword), a.key, ResultRank::of(b.key, keyword), b.key);
}

std::vector<HeadwordHit> scan_dictionary_headwords(const HeadwordMatcher& matcher, AppState& state,
                                                   FailedDicts& failed, const std::string& id,
                                                   const StillWanted& wanted) {
  using Hits = std::vector<HeadwordHit>;
  TextResult<Hits> outcome =
      with_cached_reader(id, [&matcher, &wanted](mdx::MdxReader& reader) -> TextResult<Hits> {
        Hits hits;
        // Only the key blocks that can hold a hit are read (ZdbReader::for_each_entry_with_prefix);
        // their entries are visited in place, in entry order, and only hits are copied.
        bool overtaken = wanted && !wanted();
        int64_t since_check = 0;
        mdx::Result<void> run = overtaken ? mdx::Result<void>() :
            reader.db().for_each_entry_with_prefix(matcher.prefixes, [&](const mdx::KeyEntryView& entry) {
              if (++since_check == kHeadwordRunLength) {
                since_check = 0;
                if (wanted && !wanted()) {
                  overtaken = true;
                  return false;
                }
              }
              if (matcher.matches(entry.key_text)) {
                hits.push_back(HeadwordHit{std::string(entry.key_text), static_cast<uint64_t>(entry.entry_no)});
              }
              return true;
            });
        if (!run.has_value()) {
          reader.clear_caches();
          return Err(run.error().describe());
        }
        if (overtaken) hits.clear();
        reader.clear_caches();
        return hits;
      });

  if (outcome.has_value()) return std::move(outcome).value();
  const std::string error = std::move(outcome).error();
  append_log(state, "搜索词典 " + id + " 失败: " + error);
  auto list = failed.lock();
  list->push_back(dict_display_name(state, id) + "：" + error);
  return {};
}

std::vector<SearchResult> search_headwords(AppState& state, std::string_view keyword, bool use_variants,
                                           const StillWanted& wanted) {
  const std::vector<std::string> ids = group_dict_ids(state);
  std::vector<std::vector<HeadwordHit>> hits;
  std::unordered_map<std::string, std::string> names;
  if (!text::trim_unicode_whitespace(keyword).empty() && !ids.empty()) {
    const VariantTable variants = *state.variants.read();
    const HeadwordMatcher matcher =
        use_variants ? build_variant_matcher(keyword, variants) : plain_matcher(keyword);
    {
      auto config = state.config.lock();
      for (const DictMeta& meta : config->all_dicts) names[meta.id] = meta.name;  // later wins
    }
    FailedDicts failed;
    hits = scan_all(matcher, state, failed, ids, wanted);

    std::vector<std::string> failures = std::move(*failed.lock());
    if (!failures.empty()) {
      std::string items;
      for (size_t i = 0; i < failures.size(); ++i) {
        if (i > 0) items += "；";
        items += failures[i];
      }
      push_pending_error(state, "部分词典搜索失败",
                         "共 " + std::to_string(failures.size()) + " 本未能参与本次搜索：" + items);
    }
  }

  if (wanted && !wanted()) return {};  // the merge would be dropped
  std::vector<std::string> dict_names(hits.size());
  for (size_t d = 0; d < hits.size(); ++d) {
    if (hits[d].empty()) continue;
    auto named = names.find(ids[d]);
    dict_names[d] = named != names.end() ? named->second : dict_display_name(state, ids[d]);
  }
  return merge_in_order(keyword, hits, ids, dict_names);
}

}  // namespace quillory

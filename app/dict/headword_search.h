// The headword search: every headword of the current group's dictionaries that begins with
// the keyword (ASCII letters compared without case), optionally widened by variant characters,
// merged across dictionaries and ordered. The search returns its results; the search command
// (app/commands/search_command.h) stores them and shows them on the page.
//
// The dictionaries are scanned on a process-wide oneTBB pool whose threads live for the run
// and keep their own reader caches (reader_cache.h), so repeated searches reuse open readers.
// Each dictionary is scanned by one pool thread; the per-dictionary hits come back in group
// order.
//
// A search that is no longer wanted (a newer one has started) ends early: a dictionary whose
// scan has not begun is not opened, and a scan under way stops within kHeadwordRunLength
// headwords; the failures met so far are still reported.
//
// Thread safety: search_headwords may run on any thread, alongside other searches; it waits
// for the pool and takes the config and variants locks only while it copies.
// scan_dictionary_headwords runs on the calling thread's reader cache. The other functions are
// pure. A HeadwordMatcher is immutable once built and is shared by the scans.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/regex.h"
#include "app/state/app_state.h"
#include "app/state/locked.h"

namespace quillory {

// A scan asks whether it is still wanted after this many headwords.
inline constexpr int64_t kHeadwordRunLength = 4096;

// The match rule of one search: the first prefix that fits a headword (ASCII capitals folded
// on both sides) decides, and then the regex, when there is one, must match too.
struct HeadwordMatcher {
  std::vector<std::string> prefixes;
  std::optional<Regex> regex;  // anchored by a leading "^", caseless

  bool matches(std::string_view headword) const;
};

// One headword found in one dictionary.
struct HeadwordHit {
  std::string key;   // the entry's decoded headword
  uint64_t idx = 0;  // its entry number

  bool operator==(const HeadwordHit&) const = default;
};

// The failures of one search's scans, "<display name>：<error>", in the order they happened.
using FailedDicts = Locked<std::vector<std::string>>;

// Whether headword begins with prefix when the ASCII capitals of both are taken as small
// letters; every other byte is compared as it is.
bool ascii_prefix_fits(std::string_view headword, std::string_view prefix);

// The characters that stand for c in a search: c itself first, then, for c in U+3400-U+9FFF or
// U+20000-U+3FFFF with an entry in the table, every character of its variant texts in order,
// each once. Characters outside those ranges are never looked up.
std::vector<char32_t> variant_chars(char32_t c, const VariantTable& variants);

// c for use inside a regex character class: "[", "\", "]", "^" and "-" get a backslash.
std::string escape_class_char(char32_t c);

// The matcher of a variant search. When some character of the keyword has variants, the
// pattern "^" + one piece per character (a literal, or a class of its variants) compiled
// caseless, with the variants of the first character as prefixes. Otherwise, or when the
// pattern does not compile, the plain matcher: the keyword as the one prefix, no regex.
HeadwordMatcher build_variant_matcher(std::string_view keyword, const VariantTable& variants);

// The order of results: a key equal to the keyword (same length, ASCII capitals folded) first,
// then fewer Unicode characters, then byte order.
bool search_result_less(std::string_view keyword, const SearchResult& a, const SearchResult& b);

// Whether a search is still wanted; empty: always.
using StillWanted = std::function<bool()>;

// Scans one dictionary on the calling thread's cached reader and returns its hits in entry
// order: the same hits as a test of every entry, from only the key blocks whose bounds in the
// prefix test's own order can hold one (every block on the reader's first scan, which learns
// them; mdx::ZdbReader::for_each_entry_with_prefix). The reader's block caches are emptied
// afterwards.
// When the dictionary cannot be opened or listed, logs "搜索词典 <id> 失败: <error>", appends
// "<display name>：<error>" to failed and returns no hits. Once wanted() turns false it stops
// after the run under way and returns no hits.
std::vector<HeadwordHit> scan_dictionary_headwords(const HeadwordMatcher& matcher, AppState& state,
                                                   FailedDicts& failed, const std::string& id,
                                                   const StillWanted& wanted = {});

// Runs one search on the current group: scans every dictionary, queues "部分词典搜索失败" when
// some failed, and returns the hits merged by key in result order (search_result_less), each
// key's sources in group order. A blank keyword or an empty group scans nothing and gives no
// results. Once wanted() turns false, no further dictionary is opened or scanned, and what it
// returns is to be dropped.
std::vector<SearchResult> search_headwords(AppState& state, std::string_view keyword, bool use_variants,
                                           const StillWanted& wanted = {});

}  // namespace quillory

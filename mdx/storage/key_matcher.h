// KeyMatcher and the searches around it: how a query key is prepared, how a stored key is
// compared with it, and the lower-bound search with step-back that both the key-block index and
// a key block use.
//
// Engines 1 and 2 compare normalised key bytes; engine 3 compares key texts with the
// database's collator.
//
// Thread safety: KeyMatcher is immutable after construction and may be shared by the parts of
// one database; the free functions are pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mdx/utils/error.h"
#include "mdx/storage/db_info.h"
#include "mdx/storage/key_normalization.h"
#include "mdx/utils/result.h"

namespace mdx {

// Byte comparison of a stored normalised key with a normalised query key: negative when the
// stored key sorts first, 0 when equal, positive when after. In prefix mode a stored key longer
// than the query is cut to the query's length first.
int compare_normalized(std::string_view stored_norm, std::string_view key_norm, bool prefix);

// The text without its last UTF-8 character (platform/text/utf8.h: a malformed sequence is one
// character). Empty text stays empty.
std::string_view drop_last_utf8_char(std::string_view text);

// Prepares query keys for one database and compares its stored keys with them.
class KeyMatcher {
 public:
  explicit KeyMatcher(std::shared_ptr<const DbInfo> info);

  const DbInfo& info() const { return *info_; }
  const std::shared_ptr<const DbInfo>& shared_info() const { return info_; }
  const KeyNormRule& norm_rule() const { return rule_; }
  // Whether keys are compared by their texts (engine 3's collator) rather than by their
  // normalised bytes.
  bool compares_texts() const { return engine3_; }

  // The query text encoded into the database's encoding, then normalised (normalize_key).
  Result<std::string> prepare(std::string_view key_text) const;
  // normalize_key of stored key bytes under the database's rule.
  Result<std::string> normalize(std::string_view key_raw) const { return normalize_key(key_raw, rule_); }

  // The order of a stored key against a prepared query: negative (stored sorts before),
  // 0 (matches), positive (after). Engine 3 compares texts with the collator (prefix-aware);
  // engines 1 and 2 compare normalised bytes.
  int compare(std::string_view stored_text, std::string_view stored_norm,
              std::string_view key_text, std::string_view key_norm, bool prefix) const;

  // Whether a stored key equals the query as a whole (no prefix cut): the collator's equality in
  // engine 3, equal normalised bytes otherwise.
  bool same_key(std::string_view stored_text, std::string_view stored_norm,
                std::string_view key_text, std::string_view key_norm) const;

 private:
  std::shared_ptr<const DbInfo> info_;
  KeyNormRule rule_;
  bool engine3_ = false;
};

// The first of n sorted elements that matches: a lower-bound binary search over [0, n) with
// compare(i) giving the element's order against the key (negative: before, 0: matches, positive:
// after), then stepping back while the element before the candidate matches too.
template <typename Compare>
std::optional<size_t> find_first_match(size_t n, Compare&& compare) {
  size_t low = 0;
  size_t high = n;
  std::optional<size_t> candidate;
  while (low < high) {
    size_t middle = low + (high - low) / 2;
    int order = compare(middle);
    if (order == 0) {
      candidate = middle;
      high = middle;
    } else if (order > 0) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  if (!candidate) return std::nullopt;
  size_t at = *candidate;
  while (at > 0 && compare(at - 1) == 0) --at;
  return at;
}

// The search with trim retry shared by the key-block index and the key blocks: runs
// search(text, norm) for the key; when nothing is found and trim_retry is set, drops the key's
// last character, prepares the shorter key and searches again, until something is found or the
// key is empty. An empty key finds nothing. Fails only when preparing a shortened key fails.
template <typename Search>
Result<std::optional<size_t>> search_with_retry(const KeyMatcher& matcher,
                                                std::string_view key_text,
                                                std::string_view key_norm, bool trim_retry,
                                                Search&& search) {
  std::string retry_norm;
  for (;;) {
    if (key_text.empty()) return std::optional<size_t>();
    std::optional<size_t> found = search(key_text, key_norm);
    if (found || !trim_retry) return found;
    key_text = drop_last_utf8_char(key_text);
    if (key_text.empty()) return std::optional<size_t>();
    MDX_ASSIGN_OR_RETURN(retry_norm, matcher.prepare(key_text));
    key_norm = retry_norm;
  }
}

}  // namespace mdx

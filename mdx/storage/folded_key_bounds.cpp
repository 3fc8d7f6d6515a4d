#include "mdx/storage/folded_key_bounds.h"

#include <algorithm>

#include "mdx/storage/key_matcher.h"
#include "mdx/utils/utils.h"

namespace mdx {
namespace {

void fold_cut(std::string_view text, std::string& out) {
  out.assign(text.substr(0, std::min(text.size(), FoldedKeyBounds::kKeptBytes)));
  for (char& c : out) c = ascii_lower(c);
}

// The prefix rule in the folded order: a bound cut to the prefix's length against the prefix.
int against(std::string_view bound, std::string_view folded_prefix) {
  return compare_normalized(bound, folded_prefix, /*prefix=*/true);
}

// The first position in [low, high) where holds(position) is true, for a predicate that never
// turns false again once true; high when it holds nowhere.
template <typename Holds>
size_t first_where(size_t low, size_t high, Holds&& holds) {
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (holds(middle)) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return low;
}

}  // namespace

void FoldedKeyBounds::Range::add(std::string_view key_text) {
  fold_cut(key_text, scratch_);
  if (empty_) {
    least_ = scratch_;
    greatest_ = scratch_;
    empty_ = false;
  } else if (scratch_ < least_) {
    least_ = scratch_;
  } else if (scratch_ > greatest_) {
    greatest_ = scratch_;
  }
}

void FoldedKeyBounds::set(size_t block, State state, const Range& keys) {
  Block& b = blocks_[block];
  if (b.state == State::kUnknown) --unknown_;
  if (b.state == State::kLearnt) --learnt_;
  if (state == State::kLearnt) ++learnt_;
  b.state = state;
  b.empty = keys.empty();
  if (!b.empty) {
    b.least_offset = static_cast<uint32_t>(bytes_.size());
    b.least_size = static_cast<uint32_t>(keys.least().size());
    bytes_ += keys.least();
    b.greatest_offset = static_cast<uint32_t>(bytes_.size());
    b.greatest_size = static_cast<uint32_t>(keys.greatest().size());
    bytes_ += keys.greatest();
  }
  window_built_ = false;
}

void FoldedKeyBounds::learn(size_t block, const Range& keys) { set(block, State::kLearnt, keys); }

void FoldedKeyBounds::bound_by_index(size_t block, std::string_view first_key,
                                     std::string_view last_key) {
  Range keys;
  keys.add(first_key);
  keys.add(last_key);
  set(block, State::kIndexBounded, keys);
}

std::string_view FoldedKeyBounds::least(size_t block) const {
  const Block& b = blocks_[block];
  return std::string_view(bytes_).substr(b.least_offset, b.least_size);
}

std::string_view FoldedKeyBounds::greatest(size_t block) const {
  const Block& b = blocks_[block];
  return std::string_view(bytes_).substr(b.greatest_offset, b.greatest_size);
}

bool FoldedKeyBounds::admits(size_t block, std::string_view folded) const {
  const Block& b = blocks_[block];
  if (b.state == State::kUnknown) return true;
  if (b.empty) return false;
  return against(least(block), folded) <= 0 && against(greatest(block), folded) >= 0;
}

bool FoldedKeyBounds::may_hold(size_t block, std::span<const std::string> prefixes) const {
  std::string folded;
  for (const std::string& prefix : prefixes) {
    fold_cut(prefix, folded);
    if (admits(block, folded)) return true;
  }
  return false;
}

void FoldedKeyBounds::build_window_index() const {
  const size_t n = blocks_.size();
  running_greatest_.assign(n, kNone);
  trailing_least_.assign(n, kNone);
  uint32_t best = kNone;
  for (size_t i = 0; i < n; ++i) {
    if (!blocks_[i].empty && (best == kNone || greatest(i) > greatest(best))) {
      best = static_cast<uint32_t>(i);
    }
    running_greatest_[i] = best;
  }
  best = kNone;
  for (size_t i = n; i-- > 0;) {
    if (!blocks_[i].empty && (best == kNone || least(i) < least(best))) {
      best = static_cast<uint32_t>(i);
    }
    trailing_least_[i] = best;
  }
  window_built_ = true;
}

std::vector<size_t> FoldedKeyBounds::blocks_for_prefixes(std::span<const std::string> prefixes) const {
  const size_t n = blocks_.size();
  std::vector<char> marked(n, 0);
  if (unknown_ == 0 && !window_built_) build_window_index();
  std::string folded;
  for (const std::string& prefix : prefixes) {
    fold_cut(prefix, folded);
    size_t from = 0;
    size_t to = n;
    if (unknown_ == 0) {
      // Blocks before `from` all end before the prefix, blocks from `to` on all begin after it.
      from = first_where(0, n, [&](size_t i) {
        const uint32_t g = running_greatest_[i];
        return g != kNone && against(greatest(g), folded) >= 0;
      });
      to = first_where(from, n, [&](size_t i) {
        const uint32_t l = trailing_least_[i];
        return l == kNone || against(least(l), folded) > 0;
      });
    }
    for (size_t i = from; i < to; ++i) {
      if (!marked[i] && admits(i, folded)) marked[i] = 1;
    }
  }
  std::vector<size_t> out;
  for (size_t i = 0; i < n; ++i) {
    if (marked[i]) out.push_back(i);
  }
  return out;
}

}  // namespace mdx

#include "mdx/storage/sorted_key_index.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "mdx/storage/key_matcher.h"

namespace mdx {

Result<void> SortedKeyIndex::Builder::add(std::string_view key_norm, int64_t entry_no) {
  constexpr size_t kMax = std::numeric_limits<uint32_t>::max();
  if (key_norm.size() > kMax - keys_.size()) {
    return Err(MdxError::invalid_data_format("Too many key bytes to sort"));
  }
  items_.push_back(Item{static_cast<uint32_t>(keys_.size()),
                        static_cast<uint32_t>(key_norm.size()), entry_no});
  keys_.append(key_norm);
  return {};
}

SortedKeyIndex SortedKeyIndex::Builder::finish() && {
  SortedKeyIndex index;
  index.keys_ = std::move(keys_);
  index.items_ = std::move(items_);
  const std::string& keys = index.keys_;
  auto key_of = [&](const Item& item) {
    return std::string_view(keys.data() + item.key_offset, item.key_size);
  };
  // Added in entry order; the stable sort keeps equal keys in it.
  std::stable_sort(index.items_.begin(), index.items_.end(),
                   [&](const Item& a, const Item& b) { return key_of(a) < key_of(b); });
  index.items_.shrink_to_fit();
  return index;
}

std::string_view SortedKeyIndex::key_norm(size_t i) const {
  return std::string_view(keys_.data() + items_[i].key_offset, items_[i].key_size);
}

int64_t SortedKeyIndex::entry_no(size_t i) const { return items_[i].entry_no; }

std::optional<size_t> SortedKeyIndex::find_first(std::string_view key, bool prefix) const {
  return find_first_match(items_.size(), [&](size_t i) {
    return compare_normalized(key_norm(i), key, prefix);
  });
}

}  // namespace mdx

// SortedKeyIndex: every normalised key of a database whose stored order disagrees with the order
// its look-ups compare in (engines 1 and 2: the normalised key bytes), sorted by that order, so
// that such a file's keys can still be found by binary search.
//
// Dictionary writers sort by orders of their own (raw code points under a case-folding header,
// a Unicode lower-casing, the code-point order of GBK, Big5 or UTF-16LE text), so the stored
// blocks of such a file cannot be searched as they stand. The index holds each key's normalised
// bytes and its entry number: 16 bytes an entry beside the keys themselves.
//
// Thread safety: immutable once built; owned by one database object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mdx/utils/error.h"
#include "mdx/utils/result.h"

namespace mdx {

class SortedKeyIndex {
  struct Item {
    uint32_t key_offset;
    uint32_t key_size;
    int64_t entry_no;
  };


 public:
  // Collects keys in entry order, then sorts them once.
  class Builder {
   public:
    // InvalidDataFormat when the keys outgrow what the index can address.
    Result<void> add(std::string_view key_norm, int64_t entry_no);
    SortedKeyIndex finish() &&;

   private:
    friend class SortedKeyIndex;
    std::string keys_;
    std::vector<Item> items_;
  };

  size_t size() const { return items_.size(); }
  size_t held_bytes() const { return keys_.capacity() + items_.capacity() * sizeof(Item); }
  std::string_view key_norm(size_t i) const;
  int64_t entry_no(size_t i) const;

  // The first position whose key matches the prepared key (compare_normalized, with the prefix
  // cut in prefix mode), in key order and, among equal keys, in entry order.
  std::optional<size_t> find_first(std::string_view key_norm, bool prefix) const;

 private:
  std::string keys_;
  std::vector<Item> items_;
};

}  // namespace mdx

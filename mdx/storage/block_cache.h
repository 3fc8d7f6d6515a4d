// BlockCache: the small cache of decoded blocks that each database keeps, one for key blocks
// and one for record blocks, keyed by the block's offset.
//
// It holds at most four blocks. A look-up does not change the order of the entries; only an
// insertion makes an entry the newest, and inserting into a full cache drops the entry inserted
// longest ago. So the cache holds the four blocks most recently decoded, whatever was read from
// them since. Blocks are shared: a block dropped from the cache lives on while a caller holds it.
//
// Thread safety: none; a cache belongs to one database object, used by one thread at a time.
// The blocks it holds are immutable and may be read by whoever holds a pointer to one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace mdx {

template <typename Block>
class BlockCache {
 public:
  static constexpr size_t kCapacity = 4;

  BlockCache() = default;
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;
  BlockCache(BlockCache&&) noexcept = default;
  BlockCache& operator=(BlockCache&&) noexcept = default;

  // The block stored under `offset`, or null. Leaves the order as it is.
  std::shared_ptr<const Block> get(uint64_t offset) const {
    for (size_t i = 0; i < size_; ++i) {
      if (slots_[i].offset == offset) return slots_[i].block;
    }
    return nullptr;
  }

  // Stores `block` under `offset` as the newest entry, replacing an entry with the same
  // offset, else dropping the oldest entry when the cache is full.
  void insert(uint64_t offset, std::shared_ptr<const Block> block) {
    size_t at = size_;
    for (size_t i = 0; i < size_; ++i) {
      if (slots_[i].offset == offset) {
        at = i;
        break;
      }
    }
    if (at == size_ && size_ == kCapacity) at = 0;  // the oldest
    if (at == size_) {
      ++size_;
    } else {
      // Close the gap so that slots stay ordered from oldest to newest.
      for (size_t i = at; i + 1 < size_; ++i) slots_[i] = std::move(slots_[i + 1]);
    }
    slots_[size_ - 1] = Slot{offset, std::move(block)};
  }

  // Puts `block` in place of the entry under `offset`, keeping its age; nothing when there is
  // none.
  void replace(uint64_t offset, std::shared_ptr<const Block> block) {
    for (size_t i = 0; i < size_; ++i) {
      if (slots_[i].offset == offset) {
        slots_[i].block = std::move(block);
        return;
      }
    }
  }

  // Drops every entry.
  void clear() {
    for (size_t i = 0; i < size_; ++i) slots_[i].block.reset();
    size_ = 0;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  struct Slot {
    uint64_t offset = 0;
    std::shared_ptr<const Block> block;
  };
  // slots_[0, size_) in insertion order, oldest first.
  std::array<Slot, kCapacity> slots_{};
  size_t size_ = 0;
};

}  // namespace mdx

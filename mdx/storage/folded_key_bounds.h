// FoldedKeyBounds: for each key block of a database, the least and the greatest key text of its
// entries with the ASCII capitals A-Z taken as small letters, compared as bytes. That is the
// order of a search that takes a key text when it begins with a prefix, ASCII letters compared
// without case: a block whose bounds are known and leave no room for the prefix holds no such
// key and need not be read.
//
// The file's stored order does not give these bounds: engines 1 and 2 sort by normalised bytes
// in the file's encoding (case folded or not, punctuation stripped or not), engine 3 by a
// collator, and some writers by orders of their own or with a key far from its place. So a
// block's bounds are taken from its own keys the first time it is read whole. A block that
// cannot be read is bounded by its index record's first and last key instead.
//
// Bounds are kept cut to kKeptBytes: cutting never moves a key across a prefix of that length
// or less, and a longer prefix is compared by its first kKeptBytes.
//
// Thread safety: none while it learns: owned by one database object and used by one thread at a
// time. Once every block is learnt and finish() has run, its const functions may be called
// from any number of threads: the readers of one file then share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mdx {

class FoldedKeyBounds {
 public:
  static constexpr size_t kKeptBytes = 32;

  // The least and the greatest of a run of key texts, folded and cut.
  class Range {
   public:
    void add(std::string_view key_text);
    bool empty() const { return empty_; }
    const std::string& least() const { return least_; }
    const std::string& greatest() const { return greatest_; }

   private:
    bool empty_ = true;
    std::string least_;
    std::string greatest_;
    std::string scratch_;
  };

  explicit FoldedKeyBounds(size_t block_count = 0)
      : blocks_(block_count), unknown_(block_count) {}

  size_t block_count() const { return blocks_.size(); }
  size_t held_bytes() const {
    return blocks_.capacity() * sizeof(Block) + bytes_.capacity() +
           (running_greatest_.capacity() + trailing_least_.capacity()) * sizeof(uint32_t);
  }
  // Whether the block's bounds were taken from its keys.
  bool learnt(size_t block) const { return blocks_[block].state == State::kLearnt; }
  // Whether every block's bounds were taken from its keys.
  bool all_learnt() const { return learnt_ == blocks_.size(); }
  // Works out what the searches of a reader that learns nothing more need, so that several
  // threads may then search the bounds at once.
  void finish() const {
    if (!window_built_) build_window_index();
  }
  // Whether the block has bounds, learnt or from its index record.
  bool bounded(size_t block) const { return blocks_[block].state != State::kUnknown; }

  // The bounds of a block read whole: the range of its key texts (an empty range: it holds no
  // key a search reaches).
  void learn(size_t block, const Range& keys);
  // The bounds of a block that could not be read, from its index record's first and last key.
  void bound_by_index(size_t block, std::string_view first_key, std::string_view last_key);

  // Whether a block may hold a key text that begins with one of the prefixes: always when its
  // bounds are unknown.
  bool may_hold(size_t block, std::span<const std::string> prefixes) const;
  // Every block, in ascending order, that may hold such a key. Binary searches narrow the
  // blocks to test once every block is bounded.
  std::vector<size_t> blocks_for_prefixes(std::span<const std::string> prefixes) const;

 private:
  enum class State : uint8_t { kUnknown, kLearnt, kIndexBounded };
  struct Block {
    State state = State::kUnknown;
    bool empty = true;
    uint32_t least_offset = 0, least_size = 0;
    uint32_t greatest_offset = 0, greatest_size = 0;
  };
  static constexpr uint32_t kNone = UINT32_MAX;

  void set(size_t block, State state, const Range& keys);
  std::string_view least(size_t block) const;
  std::string_view greatest(size_t block) const;
  // folded: a prefix folded and cut.
  bool admits(size_t block, std::string_view folded) const;
  void build_window_index() const;

  std::vector<Block> blocks_;
  std::string bytes_;  // every bound, one after another
  size_t unknown_ = 0;  // blocks still kUnknown
  size_t learnt_ = 0;   // blocks kLearnt
  // Once every block is bounded: running_greatest_[i] is the block with the greatest upper
  // bound among 0..i, trailing_least_[i] the block with the least lower bound among i..n-1
  // (kNone where those blocks are all empty). Both orders never decrease with i.
  mutable bool window_built_ = false;
  mutable std::vector<uint32_t> running_greatest_;
  mutable std::vector<uint32_t> trailing_least_;
};

}  // namespace mdx

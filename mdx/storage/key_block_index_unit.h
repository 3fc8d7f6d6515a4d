// The key-block index of a database: one KeyBlockInfo per key block, with the block's first and
// last key, its sizes and its running offset and first entry number. Decoded whole when the
// database is opened; look-ups then find a block without touching the file.
//
// Thread safety: immutable after decode; one database object uses it from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mdx/utils/error.h"
#include "mdx/storage/key_matcher.h"
#include "mdx/utils/result.h"
#include "mdx/utils/utils.h"

namespace mdx {

struct DbInfo;

struct KeyBlockInfo {
  std::string first_key;       // decoded text of the first key
  std::string last_key;        // decoded text of the last key
  std::string first_key_norm;  // normalize_key of the first key's bytes
  std::string last_key_norm;   // normalize_key of the last key's bytes
  int64_t entry_count = 0;
  uint64_t compressed_size = 0;
  uint64_t decompressed_size = 0;
  uint64_t block_offset = 0;   // relative to the start of the key blocks
  int64_t first_entry_no = 0;

  KeyBlockInfo clone() const { return *this; }

  // Where this block lies against a prepared query: negative when the whole block sorts before
  // the key, 0 when the key falls inside its range, positive when the block lies after it.
  int compare_key(const KeyMatcher& matcher, std::string_view key_text,
                  std::string_view key_norm, bool prefix) const;

  bool operator==(const KeyBlockInfo&) const = default;
};

// Reads one key of the index at the cursor: its size (1 byte in engine 1, 2 bytes big-endian
// otherwise, counting characters of 2 bytes in UTF-16 databases), its bytes and, in engines 2
// and 3, a terminator character that is skipped unexamined. Returns the key's bytes.
Result<std::string_view> read_index_key(ByteCursor& cursor, const DbInfo& info);

class KeyBlockIndexUnit {
 public:
  struct Decoded {
    std::vector<KeyBlockInfo> blocks;
    int64_t entry_count = 0;  // the sum of the blocks' entry counts
  };

  // Decodes block_count records with the field widths of the database's engine. Bytes after the
  // last record are not read; an index too short for its count fails with Io "failed to fill
  // whole buffer"; entry counts or sizes whose sums overflow fail with InvalidDataFormat.
  static Result<Decoded> decode(std::string_view bytes, const DbInfo& info, uint32_t block_count);

  KeyBlockIndexUnit() = default;
  KeyBlockIndexUnit(std::vector<KeyBlockInfo> blocks, std::shared_ptr<const DbInfo> info,
                    int64_t entry_count, uint64_t key_blocks_size);

  const std::vector<KeyBlockInfo>& blocks() const { return blocks_; }
  size_t block_count() const { return blocks_.size(); }
  const KeyBlockInfo& block(size_t i) const { return blocks_[i]; }
  // The key section's entry count (equal to the sum of the blocks' counts).
  int64_t entry_count() const { return entry_count_; }
  uint64_t key_blocks_size() const { return key_blocks_size_; }
  const std::shared_ptr<const DbInfo>& info() const { return info_; }

  // The first block whose range holds the key (lower bound, then step back). With trim_retry,
  // when no block holds it, the key is shortened one character at a time and looked for again.
  // An empty key finds nothing. Fails only when preparing a shortened key fails.
  Result<std::optional<size_t>> find_block(const KeyMatcher& matcher, std::string_view key_text,
                                           std::string_view key_norm, bool prefix,
                                           bool trim_retry) const;

  // The block whose entry range holds entry_no; InvalidParameter "Index out of range" when none.
  Result<size_t> block_for_entry(int64_t entry_no) const;

 private:
  std::vector<KeyBlockInfo> blocks_;
  std::shared_ptr<const DbInfo> info_;
  int64_t entry_count_ = 0;
  uint64_t key_blocks_size_ = 0;
};

}  // namespace mdx

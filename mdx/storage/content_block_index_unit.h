// The record-block index of a database: one ContentBlockInfo per record block, with its sizes
// and its running offsets in the decompressed record data and in the file. Decoded whole when
// the database is opened; a record offset then finds its block without touching the file.
//
// Thread safety: immutable after decode; one database object uses it from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "mdx/utils/error.h"
#include "mdx/utils/result.h"

namespace mdx {

struct DbInfo;

struct ContentBlockInfo {
  uint64_t decompressed_size = 0;
  uint64_t compressed_size = 0;
  uint64_t decompressed_offset = 0;  // where the block starts in the record data
  uint64_t compressed_offset = 0;    // where the block starts, from the first record block

  bool operator==(const ContentBlockInfo&) const = default;
};

class ContentBlockIndexUnit {
 public:
  // Decodes block_count records (compressed size, then decompressed size; 4 bytes each in
  // engine 1, 8 bytes otherwise). Bytes after the last record are not read; too few bytes fail
  // with Io "failed to fill whole buffer"; sizes whose sums overflow fail with InvalidDataFormat.
  static Result<ContentBlockIndexUnit> decode(std::string_view bytes, const DbInfo& info,
                                              uint32_t block_count);

  ContentBlockIndexUnit() = default;

  const std::vector<ContentBlockInfo>& blocks() const { return blocks_; }
  size_t block_count() const { return blocks_.size(); }
  // The sum of all decompressed sizes: the length of the record data.
  uint64_t total_decompressed_size() const { return total_decompressed_size_; }

  // The block whose decompressed range holds offset; InvalidParameter
  // "offset not found in any block index entry" when none does.
  Result<const ContentBlockInfo*> block_for_offset(uint64_t offset) const;

 private:
  std::vector<ContentBlockInfo> blocks_;
  uint64_t total_decompressed_size_ = 0;
};

}  // namespace mdx

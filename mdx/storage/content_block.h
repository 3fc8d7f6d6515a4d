// ContentBlock: one decoded record block, with the four numbers of its index record. Records
// are cut out of it without copying.
//
// Thread safety: immutable once built and shared by pointer between the database's cache and
// its callers; any number of threads may read one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mdx/utils/error.h"
#include "mdx/storage/content_block_index_unit.h"
#include "mdx/utils/result.h"

namespace mdx {

struct ContentBlock {
  std::string data;  // the decoded block
  uint64_t decompressed_size = 0;
  uint64_t compressed_size = 0;
  uint64_t decompressed_offset = 0;  // where the block starts in the record data
  uint64_t compressed_offset = 0;    // where the block starts, from the first record block

  ContentBlock() = default;
  ContentBlock(std::string decoded, const ContentBlockInfo& info)
      : data(std::move(decoded)),
        decompressed_size(info.decompressed_size),
        compressed_size(info.compressed_size),
        decompressed_offset(info.decompressed_offset),
        compressed_offset(info.compressed_offset) {}

  // The record at `offset` (in the record data) of `length` bytes, borrowed from data. It must
  // lie inside the block's stated range and inside the decoded bytes, else InvalidParameter
  // "offset out of range: offset={}, length={}, block_offset_in_source={},
  // block_original_length={}".
  Result<std::string_view> record_slice(uint64_t offset, uint64_t length) const;
};

}  // namespace mdx

#include "mdx/storage/content_block_index_unit.h"

#include <algorithm>
#include <limits>

#include "mdx/storage/block_range.h"
#include "mdx/storage/db_info.h"
#include "mdx/utils/utils.h"

namespace mdx {
namespace {

bool add_size(uint64_t& sum, uint64_t size) {
  if (size > std::numeric_limits<uint64_t>::max() - sum) return false;
  sum += size;
  return true;
}

}  // namespace

Result<ContentBlockIndexUnit> ContentBlockIndexUnit::decode(std::string_view bytes,
                                                            const DbInfo& info,
                                                            uint32_t block_count) {
  ContentBlockIndexUnit unit;
  if (block_count == 0) return unit;
  const int width = info.header.engine_version == EngineVersion::kV1 ? 4 : 8;
  // Never reserve more records than the bytes can hold.
  unit.blocks_.reserve(std::min<size_t>(block_count, bytes.size() / (2 * width)));

  ByteCursor cursor(bytes);
  uint64_t decompressed_offset = 0;
  uint64_t compressed_offset = 0;
  for (uint32_t i = 0; i < block_count; ++i) {
    MDX_ASSIGN_OR_RETURN(uint64_t compressed_size, cursor.be_uint(width));
    MDX_ASSIGN_OR_RETURN(uint64_t decompressed_size, cursor.be_uint(width));
    ContentBlockInfo block{decompressed_size, compressed_size, decompressed_offset,
                           compressed_offset};
    if (!add_size(decompressed_offset, decompressed_size) ||
        !add_size(compressed_offset, compressed_size)) {
      return Err(MdxError::invalid_data_format("Record block sizes overflow"));
    }
    unit.blocks_.push_back(block);
  }
  unit.total_decompressed_size_ = decompressed_offset;
  return unit;
}

Result<const ContentBlockInfo*> ContentBlockIndexUnit::block_for_offset(uint64_t offset) const {
  const std::optional<size_t> found = block_holding(
      blocks_, offset, [](const ContentBlockInfo& b) { return b.decompressed_offset; },
      [](const ContentBlockInfo& b) { return b.decompressed_size; });
  if (!found) return Err(MdxError::invalid_parameter("offset not found in any block index entry"));
  return &blocks_[*found];
}

}  // namespace mdx

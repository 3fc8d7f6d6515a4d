#include "mdx/storage/content_block.h"

namespace mdx {

Result<std::string_view> ContentBlock::record_slice(uint64_t offset, uint64_t length) const {
  // Every sum is checked against wrap-around: offset and length come from the file.
  const bool inside = offset >= decompressed_offset &&
                      length <= decompressed_size &&
                      offset - decompressed_offset <= decompressed_size - length &&
                      offset - decompressed_offset <= data.size() &&
                      length <= data.size() - (offset - decompressed_offset);
  if (!inside) {
    return Err(MdxError::invalid_parameter(
        "offset out of range: offset=" + std::to_string(offset) +
        ", length=" + std::to_string(length) +
        ", block_offset_in_source=" + std::to_string(decompressed_offset) +
        ", block_original_length=" + std::to_string(decompressed_size)));
  }
  return std::string_view(data).substr(offset - decompressed_offset, length);
}

}  // namespace mdx

#include "mdx/storage/key_unit.h"

#include <cerrno>
#include <limits>
#include <string>

#include "mdx/storage/db_info.h"
#include "mdx/storage/storage_block.h"
#include "mdx/utils/io_utils.h"

namespace mdx {

Result<std::shared_ptr<const KeyBlock>> KeyUnit::load_block(BufferedFileReader& file,
                                                            const KeyBlockInfo& info) {
  if (std::shared_ptr<const KeyBlock> cached = cache_.get(info.block_offset)) return cached;

  if (info.block_offset > std::numeric_limits<uint64_t>::max() - key_blocks_offset_) {
    return Err(MdxError::from_errno(EINVAL));
  }
  MDX_TRY(file.seek(key_blocks_offset_ + info.block_offset));
  const DbInfo& db = matcher_.info();
  std::string decoded;
  if (db.header.engine_version == EngineVersion::kV3) {
    MDX_ASSIGN_OR_RETURN(decoded, read_framed_block(file, db));
  } else {
    MDX_ASSIGN_OR_RETURN(decoded, read_sized_block(file, db, db.block_key,
                                                   static_cast<uint32_t>(info.compressed_size),
                                                   static_cast<uint32_t>(info.decompressed_size)));
  }
  ++blocks_decoded_;
  MDX_ASSIGN_OR_RETURN(std::shared_ptr<const KeyBlock> block,
                       KeyBlock::parse(std::move(decoded), info, matcher_));
  cache_.insert(info.block_offset, block);
  return block;
}

}  // namespace mdx

#include "mdx/storage/key_unit.h"

#include <cerrno>
#include <limits>
#include <string>

#include "mdx/storage/db_info.h"
#include "mdx/storage/storage_block.h"
#include "mdx/utils/io_utils.h"

namespace mdx {

Result<std::shared_ptr<const KeyBlock>> KeyUnit::read_block(BufferedFileReader& file,
                                                            const KeyBlockInfo& info,
                                                            const FilePart& part,
                                                            KeyBlock::Form form) {
  if (info.block_offset > std::numeric_limits<uint64_t>::max() - key_blocks_offset_) {
    return Err(MdxError::from_errno(EINVAL));
  }
  MDX_TRY(file.seek(key_blocks_offset_ + info.block_offset));
  const DbInfo& db = matcher_.info();
  std::string decoded;
  if (db.header.engine_version == EngineVersion::kV3) {
    MDX_ASSIGN_OR_RETURN(decoded, read_framed_block(file, db, part));
  } else {
    MDX_ASSIGN_OR_RETURN(decoded, read_sized_block(file, db, db.block_key,
                                                   static_cast<uint32_t>(info.compressed_size),
                                                   static_cast<uint32_t>(info.decompressed_size),
                                                   part));
  }
  ++blocks_decoded_;
  return KeyBlock::parse(std::move(decoded), info, matcher_, form);
}

Result<std::shared_ptr<const KeyBlock>> KeyUnit::load_block(BufferedFileReader& file,
                                                            const KeyBlockInfo& info,
                                                            const FilePart& part,
                                                            KeyBlock::Form form) {
  if (std::shared_ptr<const KeyBlock> cached = cache_.get(info.block_offset)) return cached;
  MDX_ASSIGN_OR_RETURN(std::shared_ptr<const KeyBlock> block,
                       read_block(file, info, part, form));
  cache_.insert(info.block_offset, block);
  return block;
}

Result<std::shared_ptr<const KeyBlock>> KeyUnit::load_prepared_block(BufferedFileReader& file,
                                                                     const KeyBlockInfo& info,
                                                                     const FilePart& part) {
  MDX_ASSIGN_OR_RETURN(std::shared_ptr<const KeyBlock> block, load_block(file, info, part));
  if (block->prepared()) return block;
  MDX_ASSIGN_OR_RETURN(block, KeyBlock::prepare(std::move(block), matcher_));
  cache_.replace(info.block_offset, block);
  return block;
}

Result<std::shared_ptr<const KeyBlock>> KeyUnit::peek_block(BufferedFileReader& file,
                                                            const KeyBlockInfo& info,
                                                            const FilePart& part) {
  if (std::shared_ptr<const KeyBlock> cached = cache_.get(info.block_offset)) return cached;
  return read_block(file, info, part, KeyBlock::Form::kKeysOnly);
}

}  // namespace mdx

// KeyUnit: the key-block side of a database: where the key blocks start in the file, how query
// keys are matched against stored ones, and the cache of the four key blocks decoded last.
//
// Thread safety: none; a KeyUnit belongs to one database object, used by one thread at a time.
// The blocks it hands out are immutable and shared.
#pragma once

#include <cstdint>
#include <memory>

#include "mdx/utils/error.h"
#include "mdx/storage/block_cache.h"
#include "mdx/storage/key_block.h"
#include "mdx/storage/key_block_index_unit.h"
#include "mdx/storage/key_matcher.h"
#include "mdx/utils/io_utils.h"
#include "mdx/utils/result.h"

namespace mdx {

class KeyUnit {
 public:
  KeyUnit(uint64_t key_blocks_offset, KeyMatcher matcher)
      : key_blocks_offset_(key_blocks_offset), matcher_(std::move(matcher)) {}

  uint64_t key_blocks_offset() const { return key_blocks_offset_; }
  const KeyMatcher& matcher() const { return matcher_; }
  const BlockCache<KeyBlock>& cache() const { return cache_; }

  // The decoded block, from the cache or else read at key_blocks_offset + block_offset (a
  // framed block in engine 3, a sized block otherwise), parsed in `form` and cached. A cached
  // block comes as it is, in either form. A failed read leaves the cache as it was; one that
  // meets the end of the file names the block as `part`.
  Result<std::shared_ptr<const KeyBlock>> load_block(
      BufferedFileReader& file, const KeyBlockInfo& info, const FilePart& part,
      KeyBlock::Form form = KeyBlock::Form::kPrepared);
  // load_block, then the prepared form, which replaces a keys-only block in the cache (in its
  // place: a look-up does not make a block newer).
  Result<std::shared_ptr<const KeyBlock>> load_prepared_block(BufferedFileReader& file,
                                                              const KeyBlockInfo& info,
                                                              const FilePart& part);
  // The block from the cache, or else read and parsed keys-only without entering the cache.
  Result<std::shared_ptr<const KeyBlock>> peek_block(BufferedFileReader& file,
                                                     const KeyBlockInfo& info,
                                                     const FilePart& part);

  void clear_cache() { cache_.clear(); }
  // How many key blocks were read and decoded so far (cache misses).
  uint64_t blocks_decoded() const { return blocks_decoded_; }

 private:
  Result<std::shared_ptr<const KeyBlock>> read_block(BufferedFileReader& file,
                                                     const KeyBlockInfo& info,
                                                     const FilePart& part, KeyBlock::Form form);

  uint64_t key_blocks_offset_ = 0;
  KeyMatcher matcher_;
  BlockCache<KeyBlock> cache_;
  uint64_t blocks_decoded_ = 0;
};

}  // namespace mdx

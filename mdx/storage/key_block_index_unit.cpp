#include "mdx/storage/key_block_index_unit.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "mdx/storage/block_range.h"
#include "mdx/storage/db_info.h"
#include "mdx/storage/key_normalization.h"
#include "mdx/utils/encoding.h"

namespace mdx {
namespace {

constexpr int64_t kMaxCount = std::numeric_limits<int64_t>::max();

// Adds an index count to a running sum; both must stay within signed 64 bits.
bool add_count(int64_t& sum, uint64_t count) {
  if (count > static_cast<uint64_t>(kMaxCount - sum)) return false;
  sum += static_cast<int64_t>(count);
  return true;
}

bool add_size(uint64_t& sum, uint64_t size) {
  if (size > std::numeric_limits<uint64_t>::max() - sum) return false;
  sum += size;
  return true;
}

}  // namespace

int KeyBlockInfo::compare_key(const KeyMatcher& matcher, std::string_view key_text,
                              std::string_view key_norm, bool prefix) const {
  int first = matcher.compare(first_key, first_key_norm, key_text, key_norm, prefix);
  if (first > 0) return 1;
  if (first == 0) return 0;
  int last = matcher.compare(last_key, last_key_norm, key_text, key_norm, prefix);
  return last < 0 ? -1 : 0;
}

Result<std::string_view> read_index_key(ByteCursor& cursor, const DbInfo& info) {
  const bool engine1 = info.header.engine_version == EngineVersion::kV1;
  const size_t width = info.header.is_utf16 ? 2 : 1;
  size_t size;
  if (engine1) {
    MDX_ASSIGN_OR_RETURN(uint8_t s, cursor.u8());
    size = s;
  } else {
    MDX_ASSIGN_OR_RETURN(uint16_t s, cursor.be16());
    size = s;
  }
  const size_t n = size * width;
  MDX_ASSIGN_OR_RETURN(std::string_view key, cursor.bytes(engine1 ? n : n + width));
  return key.substr(0, n);
}

Result<KeyBlockIndexUnit::Decoded> KeyBlockIndexUnit::decode(std::string_view bytes,
                                                             const DbInfo& info,
                                                             uint32_t block_count) {
  Decoded out;
  if (block_count == 0) return out;

  const bool engine2 = info.header.engine_version == EngineVersion::kV2;
  const int count_width = engine2 ? 8 : 4;
  const int size_width = engine2 ? 8 : 4;
  const size_t char_width = info.header.is_utf16 ? 2 : 1;
  const size_t key_size_width = info.header.engine_version == EngineVersion::kV1 ? 1 : 2;
  const size_t terminator = info.header.engine_version == EngineVersion::kV1 ? 0 : char_width;
  // The smallest record (two empty keys) bounds how many records the bytes can hold, so a
  // count from the file never reserves more than the index could describe.
  const size_t min_record =
      count_width + 2 * (key_size_width + terminator) + 2 * static_cast<size_t>(size_width);
  out.blocks.reserve(std::min<size_t>(block_count, bytes.size() / min_record + 1));

  const KeyNormRule rule = key_norm_rule(info);
  ByteCursor cursor(bytes);
  uint64_t block_offset = 0;
  int64_t entry_no = 0;
  for (uint32_t i = 0; i < block_count; ++i) {
    MDX_ASSIGN_OR_RETURN(uint64_t entry_count, cursor.be_uint(count_width));
    MDX_ASSIGN_OR_RETURN(std::string_view first, read_index_key(cursor, info));
    MDX_ASSIGN_OR_RETURN(std::string_view last, read_index_key(cursor, info));
    MDX_ASSIGN_OR_RETURN(uint64_t compressed_size, cursor.be_uint(size_width));
    MDX_ASSIGN_OR_RETURN(uint64_t decompressed_size, cursor.be_uint(size_width));

    KeyBlockInfo block;
    MDX_ASSIGN_OR_RETURN(block.first_key_norm, normalize_key(first, rule));
    MDX_ASSIGN_OR_RETURN(block.last_key_norm, normalize_key(last, rule));
    decode_text_into(first, info.encoding, block.first_key);
    decode_text_into(last, info.encoding, block.last_key);
    block.entry_count = static_cast<int64_t>(std::min<uint64_t>(entry_count, kMaxCount));
    block.compressed_size = compressed_size;
    block.decompressed_size = decompressed_size;
    block.block_offset = block_offset;
    block.first_entry_no = entry_no;
    if (!add_count(entry_no, entry_count)) {
      return Err(MdxError::invalid_data_format("Key block entry counts overflow"));
    }
    if (!add_size(block_offset, compressed_size)) {
      return Err(MdxError::invalid_data_format("Key block sizes overflow"));
    }
    out.blocks.push_back(std::move(block));
  }
  out.entry_count = entry_no;
  return out;
}

KeyBlockIndexUnit::KeyBlockIndexUnit(std::vector<KeyBlockInfo> blocks,
                                     std::shared_ptr<const DbInfo> info, int64_t entry_count,
                                     uint64_t key_blocks_size)
    : blocks_(std::move(blocks)),
      info_(std::move(info)),
      entry_count_(entry_count),
      key_blocks_size_(key_blocks_size) {}

Result<std::optional<size_t>> KeyBlockIndexUnit::find_block(const KeyMatcher& matcher,
                                                            std::string_view key_text,
                                                            std::string_view key_norm,
                                                            bool prefix, bool trim_retry) const {
  return search_with_retry(
      matcher, key_text, key_norm, trim_retry, [&](std::string_view text, std::string_view norm) {
        return find_first_match(blocks_.size(), [&](size_t i) {
          return blocks_[i].compare_key(matcher, text, norm, prefix);
        });
      });
}

Result<size_t> KeyBlockIndexUnit::block_for_entry(int64_t entry_no) const {
  const std::optional<size_t> found = block_holding(
      blocks_, entry_no, [](const KeyBlockInfo& b) { return b.first_entry_no; },
      [](const KeyBlockInfo& b) { return b.entry_count; });
  if (!found) return Err(MdxError::invalid_parameter("Index out of range"));
  return *found;
}

}  // namespace mdx

// The block whose range holds a position, for the block indexes: their blocks cover ranges
// [start, start + length) in order (entry numbers of the key blocks, decompressed offsets of
// the content blocks), so the block that may hold a position is the last one starting at or
// before it.
//
// Thread safety: a pure function.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

namespace mdx {

// The index of the block of `blocks` (ordered by start, ranges not overlapping) whose range
// [start(block), start(block) + length(block)) holds `position`; none when no block's does.
template <typename Block, typename Position, typename Start, typename Length>
std::optional<size_t> block_holding(const std::vector<Block>& blocks, Position position, Start start,
                                    Length length) {
  const auto after = std::partition_point(blocks.begin(), blocks.end(),
                                          [&](const Block& block) { return start(block) <= position; });
  if (after == blocks.begin()) return std::nullopt;
  const Block& block = *(after - 1);
  if (position - start(block) >= length(block)) return std::nullopt;
  return static_cast<size_t>(after - 1 - blocks.begin());
}

}  // namespace mdx

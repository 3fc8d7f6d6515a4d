// The scrambling of an engine-2 key-block index (header Encrypted with bit 1 set). The index is
// a storage block; its bytes from offset 8 on pass through SimpleXorCipher under
// RIPEMD-128(block bytes 4-7 + kKeyIndexKeyConstantBytes). Bytes 0-7 are never changed.
//
// Thread safety: pure functions over the caller's buffer.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "mdx/utils/error.h"
#include "mdx/utils/result.h"

namespace mdx {

// The 16-byte key: RIPEMD-128 of the 4 stored checksum bytes (as they stand) followed by the
// format's 4-byte constant. `checksum_bytes` must hold 4 bytes.
std::string key_index_key(std::string_view checksum_bytes);

// Descrambles block[8..] in place. A block shorter than 8 bytes fails with Io
// "failed to fill whole buffer" and is left unchanged.
Result<void> descramble_key_index(std::span<char> block);

// The inverse, for writers: scrambles block[8..] in place under the checksum already stored in
// block[4..8]. Same failure as descramble_key_index.
Result<void> scramble_key_index(std::span<char> block);

}  // namespace mdx

// Storage blocks: the stored form of every compressed or encrypted piece of a dictionary file
// (key blocks, record blocks, the engine-2 key-block index, the engine-3 descriptors and
// indexes), and the two ways blocks are read from a file.
//
// A block is: method byte (low nibble compression, high nibble cipher), encrypted prefix
// length, two unread bytes, a big-endian Adler-32, then the payload. An encrypted block's
// checksum covers the payload after decryption (still compressed) and is verified before
// decompression; a plain block's covers the decompressed output and is verified after.
//
// Thread safety: every function here is re-entrant and keeps no state between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mdx/crypto/encryption.h"
#include "mdx/utils/error.h"
#include "mdx/storage/block_compressor.h"
#include "mdx/utils/io_utils.h"
#include "mdx/utils/result.h"

namespace mdx {

struct DbInfo;

// The fixed 8-byte head of a storage block, as read from its first bytes.
struct StorageBlock {
  static constexpr size_t kHeaderSize = 8;

  uint8_t method_byte = 0;
  uint8_t encrypted_prefix_length = 0;
  uint32_t checksum = 0;  // bytes 4-7, big-endian

  uint8_t compression_code() const { return method_byte & 0x0f; }
  uint8_t cipher_code() const { return method_byte >> 4; }

  // Io "failed to fill whole buffer" for a block shorter than kHeaderSize.
  static Result<StorageBlock> parse(std::string_view block);
};

// Decodes a whole block. Its encrypted payload prefix is decrypted in place, so `block` may be
// changed even when decoding fails. `key` may be empty: an encrypted block is then decrypted
// with the RIPEMD-128 digest of its own checksum bytes. `expected_size` is the decompressed size
// the block's index or frame states.
Result<std::string> decode_storage_block(std::string& block, std::string_view key,
                                         uint32_t expected_size);

// Engine 3: reads a frame (decompressed size, stored size, both big-endian 32-bit, then the
// block) at the reader's position and decodes the block with the block key of `info`. A frame
// that runs past the end of the file fails naming `part` (read_exact_bytes).
Result<std::string> read_framed_block(BufferedFileReader& reader, const DbInfo& info,
                                      const FilePart& part = {});

// Engines 1 and 2: reads `stored_size` bytes at the reader's position and decodes them. For
// engine 2 the key handed on is RIPEMD-128 applied twice to `key` (an empty key included); for
// other engines `key` is handed on unchanged.
Result<std::string> read_sized_block(BufferedFileReader& reader, const DbInfo& info,
                                     std::string_view key, uint32_t stored_size,
                                     uint32_t expected_size, const FilePart& part = {});

}  // namespace mdx

#include "mdx/storage/storage_block.h"

#include <zlib.h>

#include <span>

#include "mdx/crypto/digest.h"
#include "mdx/crypto/format_constants.h"
#include "mdx/storage/db_info.h"
#include "mdx/utils/io_utils.h"
#include "mdx/utils/utils.h"

namespace mdx {
namespace {

constexpr size_t kFrameHeadSize = 8;
constexpr uint8_t kFirstUnknownCipherByte = 0x30;  // cipher nibble 3 and above

uint32_t adler32_of(std::string_view bytes) {
  return static_cast<uint32_t>(
      adler32_z(1, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

}  // namespace

Result<StorageBlock> StorageBlock::parse(std::string_view block) {
  if (block.size() < kHeaderSize) return Err(MdxError::unexpected_eof());
  StorageBlock head;
  head.method_byte = static_cast<uint8_t>(block[0]);
  head.encrypted_prefix_length = static_cast<uint8_t>(block[1]);
  head.checksum = load_be32(block.data() + 4);
  return head;
}

Result<std::string> decode_storage_block(std::string& block, std::string_view key,
                                         uint32_t expected_size) {
  MDX_ASSIGN_OR_RETURN(const StorageBlock head, StorageBlock::parse(block));
  if (head.method_byte >= kFirstUnknownCipherByte) {
    return Err(MdxError::invalid_parameter("Invalid encryption method:" +
                                           std::to_string(head.cipher_code())));
  }
  char* payload = block.data() + StorageBlock::kHeaderSize;
  const size_t payload_size = block.size() - StorageBlock::kHeaderSize;
  const bool encrypted = head.cipher_code() != 0;

  if (encrypted) {
    // Without a key the block is keyed by its own checksum bytes, exactly as stored.
    const std::string cipher_key = key.empty()
                                       ? ripemd_128_digest(std::string_view(block).substr(4, 4))
                                       : std::string(key);
    MDX_ASSIGN_OR_RETURN(
        std::unique_ptr<BlockCipher> cipher,
        create_cipher(static_cast<CipherMethod>(head.cipher_code()), cipher_key, kStorageBlockIv));
    const size_t prefix = head.encrypted_prefix_length;
    if (prefix > payload_size) {
      return Err(MdxError::invalid_data_format(
          "encrypted prefix of " + std::to_string(prefix) + " bytes exceeds the payload of " +
          std::to_string(payload_size) + " bytes"));
    }
    Result<void> decrypted =
        cipher->decrypt(std::string_view(payload, prefix), std::span<char>(payload, prefix));
    if (!decrypted.has_value()) {
      const MdxError& e = decrypted.error();
      if (e.kind() == MdxErrorKind::kIo) return Err(e);
      return Err(MdxError::io(IoErrorKind::kOther, e.describe()));
    }
    // Encrypted blocks are verified over the still-compressed payload, before decoding.
    const uint32_t computed = adler32_of(std::string_view(payload, payload_size));
    if (computed != head.checksum) return Err(MdxError::crc_mismatch(head.checksum, computed));
  }

  MDX_ASSIGN_OR_RETURN(const CompressionMethod method,
                       compression_method_from_u8(head.compression_code()));
  const std::string_view compressed(payload, payload_size);
  if (!encrypted && method == CompressionMethod::kZlib) {
    // zlib has taken the output's Adler-32 while inflating it: compare that one.
    uint32_t computed = 0;
    MDX_ASSIGN_OR_RETURN(std::string output,
                         static_cast<const ZlibCompressor&>(block_compressor(method))
                             .decompress_with_adler32(compressed, expected_size, computed));
    if (computed != head.checksum) return Err(MdxError::crc_mismatch(head.checksum, computed));
    return output;
  }
  MDX_ASSIGN_OR_RETURN(std::string output,
                       block_compressor(method).decompress(compressed, expected_size));
  if (!encrypted) {
    const uint32_t computed = adler32_of(output);
    if (computed != head.checksum) return Err(MdxError::crc_mismatch(head.checksum, computed));
  }
  return output;
}

Result<std::string> read_framed_block(BufferedFileReader& reader, const DbInfo& info,
                                      const FilePart& part) {
  MDX_ASSIGN_OR_RETURN(const std::string frame_head,
                       read_exact_bytes(reader, kFrameHeadSize, part));
  const uint32_t decompressed_size = load_be32(frame_head.data());
  const uint32_t stored_size = load_be32(frame_head.data() + 4);
  // read_exact_bytes refuses a stored size beyond the end of the file before allocating.
  MDX_ASSIGN_OR_RETURN(std::string block, read_exact_bytes(reader, stored_size, part));
  return decode_storage_block(block, info.block_key, decompressed_size);
}

Result<std::string> read_sized_block(BufferedFileReader& reader, const DbInfo& info,
                                     std::string_view key, uint32_t stored_size,
                                     uint32_t expected_size, const FilePart& part) {
  MDX_ASSIGN_OR_RETURN(std::string block, read_exact_bytes(reader, stored_size, part));
  if (info.header.engine_version == EngineVersion::kV2) {
    // Engine 2 always derives its key, so it never falls back to the checksum-derived key.
    // Only an encrypted block reads the key: a plain one skips the two digests.
    const bool encrypted = !block.empty() && (static_cast<uint8_t>(block[0]) >> 4) != 0;
    const std::string derived =
        encrypted ? ripemd_128_digest(ripemd_128_digest(key)) : std::string();
    return decode_storage_block(block, derived, expected_size);
  }
  return decode_storage_block(block, key, expected_size);
}

}  // namespace mdx

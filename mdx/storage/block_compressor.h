// The six compression methods of storage blocks, one stateless BlockCompressor each.
//
// Every decoder treats both its input and the expected size as untrusted: output buffers are
// sized from the expected size only as far as the input can actually expand, and no decoder
// reads or writes outside its buffers.
//
// Thread safety: the compressors hold no state; the shared instances returned by
// block_compressor() may be used from any number of threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mdx/utils/error.h"
#include "mdx/utils/result.h"

namespace mdx {

// The low nibble of a storage block's method byte.
enum class CompressionMethod : uint8_t {
  kNone = 0,
  kLzo = 1,
  kZlib = 2,
  kLzma = 3,
  kBzip2 = 4,
  kLz4 = 5,
};

inline constexpr uint8_t kCompressionMethodCount = 6;

// 0-5 give the methods above; any other number is InvalidParameter
// "Invalid compression method:{}".
Result<CompressionMethod> compression_method_from_u8(uint8_t code);

class BlockCompressor {
 public:
  virtual ~BlockCompressor() = default;

  // `input` in this method's stream format.
  virtual Result<std::string> compress(std::string_view input) const = 0;
  // Decodes `input`; how the result's length relates to `expected_size` depends on the method
  // (see each implementation).
  virtual Result<std::string> decompress(std::string_view input,
                                         uint32_t expected_size) const = 0;
};

// A copy of the payload; the expected size is not read.
class NoCompressor final : public BlockCompressor {
 public:
  Result<std::string> compress(std::string_view input) const override;
  Result<std::string> decompress(std::string_view input, uint32_t expected_size) const override;
};

// LZO1X through liblzo2's safe decoder. The result is what the decoder produced, which may be
// shorter than the expected size; any non-zero result code fails with
// "LZO decompression error: {}" (the code as an unsigned 32-bit number).
class LzoCompressor final : public BlockCompressor {
 public:
  Result<std::string> compress(std::string_view input) const override;
  Result<std::string> decompress(std::string_view input, uint32_t expected_size) const override;
};

// A zlib stream. The whole stream is inflated and its length must equal the expected size
// ("expected size {} but got {}"); stream errors give "Inflate error: {}". A stream that decodes
// to exactly the expected size is inflated in one call by libdeflate; any other goes through
// zlib's streaming inflate, whose verdict and messages are the ones reported.
class ZlibCompressor final : public BlockCompressor {
 public:
  Result<std::string> compress(std::string_view input) const override;
  Result<std::string> decompress(std::string_view input, uint32_t expected_size) const override;
  // decompress, also giving the Adler-32 of the output: zlib takes it while inflating, so a
  // caller that verifies the output need not read it again.
  Result<std::string> decompress_with_adler32(std::string_view input, uint32_t expected_size,
                                              uint32_t& adler32) const;
};

// An LZMA-alone stream (13-byte header). The unpacked size comes from the stream's header;
// output beyond the expected size is refused. Errors give "Lzma Err:{}".
class LzmaCompressor final : public BlockCompressor {
 public:
  Result<std::string> compress(std::string_view input) const override;
  Result<std::string> decompress(std::string_view input, uint32_t expected_size) const override;
};

// A bzip2 stream, decoded to exactly the expected size (an expected size of 0 reads nothing).
// Errors give "Bzip2 Err:{}".
class Bzip2Compressor final : public BlockCompressor {
 public:
  Result<std::string> compress(std::string_view input) const override;
  Result<std::string> decompress(std::string_view input, uint32_t expected_size) const override;
};

// An LZ4 frame through liblz4's frame API, decoded to exactly the expected size (an expected
// size of 0 reads nothing). Errors give "Lz4 Err:{}".
class Lz4Compressor final : public BlockCompressor {
 public:
  Result<std::string> compress(std::string_view input) const override;
  Result<std::string> decompress(std::string_view input, uint32_t expected_size) const override;
};

// The shared instance of a method, from the fixed table indexed by the compression code.
const BlockCompressor& block_compressor(CompressionMethod method);

}  // namespace mdx

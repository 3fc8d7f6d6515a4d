#include "mdx/storage/block_compressor.h"

#include <bzlib.h>
#include <libdeflate.h>
#include <lz4frame.h>
#include <lzma.h>
#include <lzo/lzo1x.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>

#include "mdx/utils/utils.h"

namespace mdx {
namespace {

constexpr size_t kZlibInputPiece = 32 * 1024;
constexpr size_t kBzip2InputPiece = 8 * 1024;
constexpr size_t kLz4MaxPiece = 32 * 1024;
constexpr size_t kLz4FirstPiece = 11;
// Growing outputs start here (or at the expected size when smaller) and double.
constexpr size_t kInitialOutput = 64 * 1024;

// Upper bound of what an LZO1X or LZ4 stream of `n` bytes can decode to. Both spend at least one
// input byte per 255 output bytes of a match length; literals and headers expand less.
uint64_t byte_run_expansion_bound(size_t n) { return uint64_t{n} * 256 + 64; }

size_t initial_capacity(uint32_t expected, size_t input_size) {
  uint64_t guess = std::max<uint64_t>(kInitialOutput, uint64_t{input_size} * 4);
  return static_cast<size_t>(std::min<uint64_t>(expected, guess));
}

// ---- LZO ----------------------------------------------------------------------------------

int lzo_ready() {
  static const int rc = lzo_init();
  return rc;
}

MdxError lzo_error(int code) {
  return MdxError::compression("LZO decompression error: " +
                               std::to_string(static_cast<uint32_t>(code)));
}

// ---- zlib ---------------------------------------------------------------------------------

constexpr uint64_t kWholeInflateLimit = 8 << 20;

// The most a DEFLATE stream of n bytes can decode to: a length-258 match takes at least two
// bits (one-bit literal/length and distance codes), so about 1,032 bytes per input byte.
uint64_t deflate_expansion_bound(size_t n) { return uint64_t{n} * 1032 + 1024; }

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// libdeflate's decompressor keeps tables between calls and is not thread-safe: one per thread.
libdeflate_decompressor* thread_decompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(
      libdeflate_alloc_decompressor());
  return d.get();
}

// Inflates a whole zlib stream that decodes to exactly `expected_size` bytes in one call, giving
// the stream's own Adler-32 (libdeflate has checked it against the output). Anything else (bad
// data, another length, no decompressor) gives nullopt, and the caller takes the streaming road,
// which words the error.
std::optional<std::string> inflate_whole(std::string_view input, uint32_t expected_size,
                                         uint32_t& adler32) {
  // The whole output is allocated first, so only sizes the input could reach, and beyond a
  // few MiB only ratios that real text reaches: a larger claim grows its buffer as zlib fills it.
  if (expected_size > deflate_expansion_bound(input.size())) return std::nullopt;
  if (expected_size > kWholeInflateLimit && expected_size > uint64_t{input.size()} * 64) {
    return std::nullopt;
  }
  libdeflate_decompressor* d = thread_decompressor();
  if (d == nullptr) return std::nullopt;
  std::string out(expected_size, '\0');
  size_t consumed = 0;
  // No actual_out: anything but exactly expected_size bytes fails.
  const libdeflate_result rc = libdeflate_zlib_decompress_ex(
      d, input.data(), input.size(), out.data(), out.size(), &consumed, nullptr);
  if (rc != LIBDEFLATE_SUCCESS || consumed < 4 || consumed > input.size()) return std::nullopt;
  adler32 = load_be32(input.data() + consumed - 4);
  return out;
}

std::string zlib_message(const z_stream& s, int rc) {
  if (s.msg != nullptr) return s.msg;
  if (rc == Z_NEED_DICT) return "need dictionary";
  return zError(rc);
}

// ---- LZMA ---------------------------------------------------------------------------------

constexpr size_t kLzmaHeaderSize = 13;

// Upper bound of what an LZMA stream of `n` bytes can decode to. The cheapest output is a repeat
// of 273 bytes, which takes at least 14 range-coder decisions of at least 0.022 bits each: about
// 7,100 bytes per input byte.
uint64_t lzma_expansion_bound(size_t n) { return uint64_t{n} * 8192 + 4096; }

MdxError lzma_failure(const std::string& message) {
  return MdxError::compression("Lzma Err:" + message);
}

std::string lzma_message(lzma_ret rc) {
  switch (rc) {
    case LZMA_MEM_ERROR: return "lzma error: out of memory";
    case LZMA_MEMLIMIT_ERROR: return "lzma error: memory limit reached";
    case LZMA_FORMAT_ERROR: return "lzma error: invalid LZMA header";
    case LZMA_OPTIONS_ERROR: return "lzma error: unsupported LZMA properties";
    case LZMA_DATA_ERROR: return "lzma error: corrupt LZMA data";
    case LZMA_BUF_ERROR: return "io error: failed to fill whole buffer";
    default: return "lzma error: decoder failure " + std::to_string(static_cast<int>(rc));
  }
}

struct LzmaStream {
  lzma_stream s = LZMA_STREAM_INIT;
  ~LzmaStream() { lzma_end(&s); }
};

// ---- bzip2 --------------------------------------------------------------------------------

MdxError bzip2_failure(const std::string& message) {
  return MdxError::compression("Bzip2 Err:" + message);
}

std::string bzip2_message(int rc) {
  switch (rc) {
    case BZ_DATA_ERROR: return "bzip2: invalid data";
    case BZ_DATA_ERROR_MAGIC: return "bzip2: bz2 header missing";
    case BZ_PARAM_ERROR: return "bzip2: invalid parameters";
    case BZ_SEQUENCE_ERROR: return "bzip2: sequence of operations invalid";
    case BZ_MEM_ERROR: return "bzip2: out of memory";
    default: return "bzip2: error " + std::to_string(rc);
  }
}

// ---- LZ4 ----------------------------------------------------------------------------------

MdxError lz4_failure(const std::string& message) {
  return MdxError::compression("Lz4 Err:" + message);
}

struct Lz4ContextDeleter {
  void operator()(LZ4F_dctx* ctx) const { LZ4F_freeDecompressionContext(ctx); }
};

const NoCompressor kNo;
const LzoCompressor kLzo;
const ZlibCompressor kZlib;
const LzmaCompressor kLzma;
const Bzip2Compressor kBzip2;
const Lz4Compressor kLz4;
const std::array<const BlockCompressor*, kCompressionMethodCount> kCompressors = {
    &kNo, &kLzo, &kZlib, &kLzma, &kBzip2, &kLz4};

}  // namespace

Result<CompressionMethod> compression_method_from_u8(uint8_t code) {
  if (code >= kCompressionMethodCount) {
    return Err(MdxError::invalid_parameter("Invalid compression method:" + std::to_string(code)));
  }
  return static_cast<CompressionMethod>(code);
}

const BlockCompressor& block_compressor(CompressionMethod method) {
  return *kCompressors[static_cast<size_t>(method) % kCompressionMethodCount];
}

// ---- none ---------------------------------------------------------------------------------

Result<std::string> NoCompressor::compress(std::string_view input) const {
  return std::string(input);
}

Result<std::string> NoCompressor::decompress(std::string_view input, uint32_t) const {
  return std::string(input);
}

// ---- LZO ----------------------------------------------------------------------------------

Result<std::string> LzoCompressor::compress(std::string_view input) const {
  if (lzo_ready() != LZO_E_OK) return Err(lzo_error(lzo_ready()));
  std::string out(input.size() + input.size() / 16 + 64 + 3, '\0');
  std::unique_ptr<unsigned char[]> work(new unsigned char[LZO1X_1_MEM_COMPRESS]);
  lzo_uint out_len = out.size();
  int rc = lzo1x_1_compress(reinterpret_cast<const unsigned char*>(input.data()), input.size(),
                            reinterpret_cast<unsigned char*>(out.data()), &out_len, work.get());
  if (rc != LZO_E_OK) {
    return Err(MdxError::compression("LZO compression error: " +
                                     std::to_string(static_cast<uint32_t>(rc))));
  }
  out.resize(out_len);
  return out;
}

Result<std::string> LzoCompressor::decompress(std::string_view input,
                                              uint32_t expected_size) const {
  if (lzo_ready() != LZO_E_OK) return Err(lzo_error(lzo_ready()));
  // The shortest stream is its 3-byte end marker; shorter input is the decoder's input overrun.
  if (input.size() < 3) return Err(lzo_error(LZO_E_INPUT_OVERRUN));
  // The output can never outgrow the bound, so a larger expected size only wastes memory.
  size_t capacity = static_cast<size_t>(
      std::min<uint64_t>(expected_size, byte_run_expansion_bound(input.size())));
  std::string out(capacity, '\0');
  lzo_uint out_len = capacity;
  int rc = lzo1x_decompress_safe(reinterpret_cast<const unsigned char*>(input.data()),
                                 input.size(), reinterpret_cast<unsigned char*>(out.data()),
                                 &out_len, nullptr);
  if (rc != LZO_E_OK) return Err(lzo_error(rc));
  out.resize(std::min<size_t>(out_len, capacity));
  return out;
}

// ---- zlib ---------------------------------------------------------------------------------

Result<std::string> ZlibCompressor::compress(std::string_view input) const {
  z_stream s{};
  int rc = deflateInit(&s, Z_DEFAULT_COMPRESSION);
  if (rc != Z_OK) return Err(MdxError::compression("Deflate error: " + zlib_message(s, rc)));
  std::string out(deflateBound(&s, input.size()), '\0');
  if (input.size() > UINT_MAX || out.size() > UINT_MAX) {
    deflateEnd(&s);
    return Err(MdxError::compression("Deflate error: input too large"));
  }
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  s.avail_in = static_cast<uInt>(input.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  rc = deflate(&s, Z_FINISH);
  if (rc != Z_STREAM_END) {
    std::string message = zlib_message(s, rc);
    deflateEnd(&s);
    return Err(MdxError::compression("Deflate error: " + message));
  }
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

Result<std::string> ZlibCompressor::decompress(std::string_view input,
                                               uint32_t expected_size) const {
  uint32_t adler = 0;
  return decompress_with_adler32(input, expected_size, adler);
}

Result<std::string> ZlibCompressor::decompress_with_adler32(std::string_view input,
                                                            uint32_t expected_size,
                                                            uint32_t& adler32) const {
  if (std::optional<std::string> whole = inflate_whole(input, expected_size, adler32)) {
    return std::move(*whole);
  }
  z_stream s{};
  int rc = inflateInit(&s);
  if (rc != Z_OK) return Err(MdxError::compression("Inflate error: " + zlib_message(s, rc)));

  // Output is inflated straight into the result, which grows towards the expected size as it
  // fills. Output past the expected size is only counted (in a scratch buffer): its length goes
  // into the error text, and keeping it would let a small stream claim a huge buffer.
  std::string out(initial_capacity(expected_size, input.size()), '\0');
  uint64_t total = 0;
  std::unique_ptr<Bytef[]> scratch;
  size_t in_pos = 0;
  for (;;) {
    if (s.avail_in == 0 && in_pos < input.size()) {
      size_t piece = std::min(kZlibInputPiece, input.size() - in_pos);
      s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + in_pos));
      s.avail_in = static_cast<uInt>(piece);
      in_pos += piece;
    }
    uInt avail_in_before = s.avail_in;
    uInt avail_out;
    if (total < expected_size) {
      if (total == out.size()) {
        out.resize(static_cast<size_t>(
            std::min<uint64_t>(expected_size, std::max<uint64_t>(out.size() * 2, kInitialOutput))));
      }
      s.next_out = reinterpret_cast<Bytef*>(out.data() + total);
      avail_out = static_cast<uInt>(out.size() - total);
    } else {
      if (!scratch) scratch.reset(new Bytef[kZlibInputPiece]);
      s.next_out = scratch.get();
      avail_out = static_cast<uInt>(kZlibInputPiece);
    }
    s.avail_out = avail_out;
    rc = inflate(&s, Z_NO_FLUSH);
    size_t produced = avail_out - s.avail_out;
    total += produced;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      std::string message = zlib_message(s, rc);
      inflateEnd(&s);
      return Err(MdxError::compression("Inflate error: " + message));
    }
    // A stream cut short ends with whatever it produced; the size check below judges it.
    if (produced == 0 && s.avail_in == avail_in_before && in_pos >= input.size()) break;
  }
  out.resize(static_cast<size_t>(std::min<uint64_t>(total, expected_size)));
  // Inflate keeps the running Adler-32 of everything it wrote (a zlib stream's own check), which
  // is the output's whenever nothing past the expected size was produced.
  adler32 = static_cast<uint32_t>(s.adler);
  inflateEnd(&s);
  if (total != expected_size) {
    return Err(MdxError::compression("expected size " + std::to_string(expected_size) +
                                     " but got " + std::to_string(total)));
  }
  return out;
}

// ---- LZMA ---------------------------------------------------------------------------------

Result<std::string> LzmaCompressor::compress(std::string_view input) const {
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, LZMA_PRESET_DEFAULT)) {
    return Err(lzma_failure(lzma_message(LZMA_OPTIONS_ERROR)));
  }
  // A dictionary larger than the input buys nothing and costs encoder memory.
  uint32_t dict = LZMA_DICT_SIZE_MIN;
  while (dict < input.size() && dict < options.dict_size) dict <<= 1;
  options.dict_size = dict;
  LzmaStream stream;
  lzma_ret rc = lzma_alone_encoder(&stream.s, &options);
  if (rc != LZMA_OK) return Err(lzma_failure(lzma_message(rc)));
  std::string out(input.size() + input.size() / 2 + 1024, '\0');
  stream.s.next_in = reinterpret_cast<const uint8_t*>(input.data());
  stream.s.avail_in = input.size();
  stream.s.next_out = reinterpret_cast<uint8_t*>(out.data());
  stream.s.avail_out = out.size();
  for (;;) {
    rc = lzma_code(&stream.s, LZMA_FINISH);
    if (rc == LZMA_STREAM_END) break;
    if (rc != LZMA_OK) return Err(lzma_failure(lzma_message(rc)));
    if (stream.s.avail_out == 0) {
      size_t used = out.size();
      out.resize(used * 2);
      stream.s.next_out = reinterpret_cast<uint8_t*>(out.data() + used);
      stream.s.avail_out = out.size() - used;
    }
  }
  out.resize(stream.s.total_out);
  return out;
}

Result<std::string> LzmaCompressor::decompress(std::string_view input,
                                               uint32_t expected_size) const {
  if (input.size() < kLzmaHeaderSize) {
    return Err(lzma_failure("header too short: failed to fill whole buffer"));
  }
  uint64_t unpacked = 0;
  for (int i = 0; i < 8; ++i) unpacked |= uint64_t{static_cast<uint8_t>(input[5 + i])} << (8 * i);
  const std::string too_long =
      "lzma error: output exceeds the expected size " + std::to_string(expected_size);
  if (unpacked != UINT64_MAX && unpacked > expected_size) return Err(lzma_failure(too_long));

  // The decoder allocates the whole dictionary the header asks for at once. No distance can
  // reach past what has been written, so a dictionary as large as the most the stream can yield
  // decodes the same stream: the expected size, the stated size, and what the input can expand
  // to at all (the expected size is as untrusted as the header).
  std::array<uint8_t, kLzmaHeaderSize> header;
  std::memcpy(header.data(), input.data(), kLzmaHeaderSize);
  uint32_t dict = 0;
  for (int i = 0; i < 4; ++i) dict |= uint32_t{header[1 + i]} << (8 * i);
  uint64_t yield_limit = std::min<uint64_t>(expected_size, lzma_expansion_bound(input.size()));
  if (unpacked != UINT64_MAX) yield_limit = std::min(yield_limit, unpacked);
  const uint32_t dict_limit = static_cast<uint32_t>(std::max<uint64_t>(yield_limit, 4096));
  if (dict > dict_limit) {
    for (int i = 0; i < 4; ++i) header[1 + i] = static_cast<uint8_t>(dict_limit >> (8 * i));
  }

  LzmaStream stream;
  lzma_ret rc = lzma_alone_decoder(&stream.s, UINT64_MAX);
  if (rc != LZMA_OK) return Err(lzma_failure(lzma_message(rc)));

  std::string out(initial_capacity(expected_size, input.size()), '\0');
  size_t out_len = 0;
  uint8_t overflow_byte = 0;
  stream.s.next_in = header.data();
  stream.s.avail_in = header.size();
  bool body_fed = false;
  for (;;) {
    if (stream.s.avail_in == 0 && !body_fed) {
      stream.s.next_in = reinterpret_cast<const uint8_t*>(input.data() + kLzmaHeaderSize);
      stream.s.avail_in = input.size() - kLzmaHeaderSize;
      body_fed = true;
    }
    if (out_len == out.size() && out.size() < expected_size) {
      out.resize(static_cast<size_t>(
          std::min<uint64_t>(expected_size, std::max<uint64_t>(out.size() * 2, kInitialOutput))));
    }
    // At the limit, offer one spare byte: a stream that still fills it is too long.
    bool at_limit = out_len == out.size();
    uint8_t* target = at_limit ? &overflow_byte : reinterpret_cast<uint8_t*>(out.data() + out_len);
    size_t room = at_limit ? 1 : out.size() - out_len;
    stream.s.next_out = target;
    stream.s.avail_out = room;
    rc = lzma_code(&stream.s, body_fed ? LZMA_FINISH : LZMA_RUN);
    size_t produced = room - stream.s.avail_out;
    if (at_limit && produced > 0) return Err(lzma_failure(too_long));
    out_len += produced;
    if (rc == LZMA_STREAM_END) break;
    if (rc != LZMA_OK) return Err(lzma_failure(lzma_message(rc)));
  }
  out.resize(out_len);
  return out;
}

// ---- bzip2 --------------------------------------------------------------------------------

Result<std::string> Bzip2Compressor::compress(std::string_view input) const {
  if (input.size() > UINT_MAX / 2) return Err(bzip2_failure("bzip2: invalid parameters"));
  unsigned int out_len = static_cast<unsigned int>(input.size() + input.size() / 100 + 600);
  std::string out(out_len, '\0');
  int rc = BZ2_bzBuffToBuffCompress(out.data(), &out_len, const_cast<char*>(input.data()),
                                    static_cast<unsigned int>(input.size()), 9, 0, 0);
  if (rc != BZ_OK) return Err(bzip2_failure(bzip2_message(rc)));
  out.resize(out_len);
  return out;
}

Result<std::string> Bzip2Compressor::decompress(std::string_view input,
                                                uint32_t expected_size) const {
  if (expected_size == 0) return std::string();
  bz_stream s{};
  int rc = BZ2_bzDecompressInit(&s, 0, 0);
  if (rc != BZ_OK) return Err(bzip2_failure(bzip2_message(rc)));
  struct Ender {
    bz_stream* s;
    ~Ender() { BZ2_bzDecompressEnd(s); }
  } ender{&s};

  // bzip2 expands by up to ~10^6 : 1, so no bound from the input helps; the buffer grows with
  // real output instead of trusting the expected size.
  std::string out(initial_capacity(expected_size, input.size()), '\0');
  size_t out_len = 0;
  size_t in_pos = 0;
  while (out_len < expected_size) {
    if (s.avail_in == 0 && in_pos < input.size()) {
      size_t piece = std::min(kBzip2InputPiece, input.size() - in_pos);
      s.next_in = const_cast<char*>(input.data() + in_pos);
      s.avail_in = static_cast<unsigned int>(piece);
      in_pos += piece;
    }
    if (out_len == out.size()) {
      out.resize(static_cast<size_t>(
          std::min<uint64_t>(expected_size, std::max<uint64_t>(out.size() * 2, kInitialOutput))));
    }
    unsigned int avail_in_before = s.avail_in;
    size_t room = std::min<size_t>(out.size() - out_len, UINT_MAX);
    s.next_out = out.data() + out_len;
    s.avail_out = static_cast<unsigned int>(room);
    rc = BZ2_bzDecompress(&s);
    size_t produced = room - s.avail_out;
    out_len += produced;
    if (rc == BZ_STREAM_END) {
      if (out_len < expected_size) return Err(bzip2_failure("failed to fill whole buffer"));
      break;
    }
    if (rc != BZ_OK) return Err(bzip2_failure(bzip2_message(rc)));
    if (produced == 0 && s.avail_in == avail_in_before && in_pos >= input.size()) {
      return Err(bzip2_failure("decompression not finished but EOF reached"));
    }
  }
  out.resize(out_len);
  return out;
}

// ---- LZ4 ----------------------------------------------------------------------------------

Result<std::string> Lz4Compressor::compress(std::string_view input) const {
  std::string out(LZ4F_compressFrameBound(input.size(), nullptr), '\0');
  size_t rc = LZ4F_compressFrame(out.data(), out.size(), input.data(), input.size(), nullptr);
  if (LZ4F_isError(rc)) {
    return Err(lz4_failure(std::string("LZ4 error: ") + LZ4F_getErrorName(rc)));
  }
  out.resize(rc);
  return out;
}

Result<std::string> Lz4Compressor::decompress(std::string_view input,
                                              uint32_t expected_size) const {
  if (expected_size == 0) return std::string();
  // The frame could never fill the buffer, which is the error the decoding would end with.
  if (expected_size > byte_run_expansion_bound(input.size())) {
    return Err(lz4_failure("failed to fill whole buffer"));
  }
  LZ4F_dctx* raw = nullptr;
  size_t rc = LZ4F_createDecompressionContext(&raw, 100);
  if (LZ4F_isError(rc)) return Err(MdxError::io(IoErrorKind::kOther, LZ4F_getErrorName(rc)));
  std::unique_ptr<LZ4F_dctx, Lz4ContextDeleter> ctx(raw);

  std::string out(expected_size, '\0');
  size_t out_pos = 0;
  size_t in_pos = 0;
  // Pieces follow liblz4's hint of how much input it wants next; 0 means the frame ended.
  size_t next = kLz4FirstPiece;
  while (out_pos < out.size()) {
    if (next == 0 || in_pos >= input.size()) return Err(lz4_failure("failed to fill whole buffer"));
    size_t piece = std::min({next, kLz4MaxPiece, input.size() - in_pos});
    next -= piece;
    size_t piece_pos = 0;
    while (piece_pos < piece && out_pos < out.size()) {
      size_t src_size = piece - piece_pos;
      size_t dst_size = out.size() - out_pos;
      size_t hint = LZ4F_decompress(ctx.get(), out.data() + out_pos, &dst_size,
                                    input.data() + in_pos + piece_pos, &src_size, nullptr);
      if (LZ4F_isError(hint)) {
        return Err(lz4_failure(std::string("LZ4 error: ") + LZ4F_getErrorName(hint)));
      }
      if (src_size == 0 && dst_size == 0) return Err(lz4_failure("failed to fill whole buffer"));
      piece_pos += src_size;
      out_pos += dst_size;
      if (hint == 0) {
        next = 0;
        break;
      }
      next = std::max(next, hint);
    }
    in_pos += piece;
  }
  return out;
}

}  // namespace mdx

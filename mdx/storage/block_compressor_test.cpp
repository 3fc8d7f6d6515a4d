#include "mdx/storage/block_compressor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

#include "tests/fixtures/fixture_codec.h"

// Records the largest single allocation, so tests can show that an untrusted expected size does
// not turn into a buffer of that size. Sanitizer builds keep their own allocator.
#if defined(__SANITIZE_ADDRESS__)
#define MDX_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MDX_UNDER_ASAN 1
#endif
#endif
#ifndef MDX_UNDER_ASAN
#define MDX_TRACK_ALLOCATIONS 1
#endif

#ifdef MDX_TRACK_ALLOCATIONS
namespace {
std::atomic<size_t> g_largest_allocation{0};
void note_allocation(size_t size) {
  size_t seen = g_largest_allocation.load(std::memory_order_relaxed);
  while (size > seen && !g_largest_allocation.compare_exchange_weak(seen, size)) {
  }
}
}  // namespace
// The compression libraries allocate with malloc: glibc's own allocator behind a recording one.
extern "C" void* __libc_malloc(size_t size);
extern "C" void* malloc(size_t size) noexcept {
  note_allocation(size);
  return __libc_malloc(size);
}
void* operator new(size_t size) {
  note_allocation(size);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The matching release of the malloc above; GCC cannot see that the two are paired.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
#endif

namespace mdx {
namespace {

constexpr uint32_t kHugeSize = 0xFFFFFFFFu;

const CompressionMethod kAllMethods[] = {CompressionMethod::kNone, CompressionMethod::kLzo,
                                         CompressionMethod::kZlib, CompressionMethod::kLzma,
                                         CompressionMethod::kBzip2, CompressionMethod::kLz4};
const CompressionMethod kStreamMethods[] = {CompressionMethod::kLzo, CompressionMethod::kZlib,
                                            CompressionMethod::kLzma, CompressionMethod::kBzip2,
                                            CompressionMethod::kLz4};

std::string name_of(CompressionMethod m) {
  static const char* names[] = {"none", "lzo", "zlib", "lzma", "bzip2", "lz4"};
  return names[static_cast<int>(m)];
}

std::string sample_text(size_t size) {
  std::string out;
  std::mt19937 rng(7);
  const char* words[] = {"apple ", "<b>pear</b> ", "quince\n", "fig ", "\xE6\xA2\xA8 ", "date, "};
  while (out.size() < size) out += words[rng() % 6];
  out.resize(size);
  return out;
}

std::string random_bytes(size_t size) {
  std::mt19937 rng(11);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

// The independent encoder of the fixture writer.
std::string encode(CompressionMethod m, std::string_view data) {
  auto r = fixtures::compress(static_cast<int>(m), data);
  EXPECT_TRUE(r.has_value());
  return r.has_value() ? *r : std::string();
}

std::string error_text(const Result<std::string>& r) {
  return r.has_value() ? "<success>" : r.error().describe();
}

TEST(CompressionMethodTest, FromNumber) {
  for (uint8_t code = 0; code < 6; ++code) {
    auto m = compression_method_from_u8(code);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(static_cast<uint8_t>(*m), code);
  }
  for (uint8_t code : {6, 15, 255}) {
    auto m = compression_method_from_u8(code);
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().describe(),
              "Invalid parameter: Invalid compression method:" + std::to_string(code));
  }
}

TEST(BlockCompressorTest, RoundTripsOwnAndIndependentStreams) {
  const std::string inputs[] = {std::string(), "a", sample_text(3000), random_bytes(5000),
                                std::string(200000, 'z'), sample_text(300000)};
  for (CompressionMethod m : kAllMethods) {
    const BlockCompressor& c = block_compressor(m);
    for (const std::string& input : inputs) {
      SCOPED_TRACE(name_of(m) + " size " + std::to_string(input.size()));
      auto own = c.compress(input);
      ASSERT_TRUE(own.has_value()) << own.error().describe();
      auto back = c.decompress(*own, static_cast<uint32_t>(input.size()));
      ASSERT_TRUE(back.has_value()) << back.error().describe();
      EXPECT_EQ(*back, input);
      auto theirs = c.decompress(encode(m, input), static_cast<uint32_t>(input.size()));
      ASSERT_TRUE(theirs.has_value()) << theirs.error().describe();
      EXPECT_EQ(*theirs, input);
    }
  }
}

// What each method makes of a stream and an expected size that disagree.
TEST(BlockCompressorTest, ResultLengthRules) {
  const std::string eleven = "hello world";
  struct Case {
    CompressionMethod method;
    uint32_t expected;
    const char* result;  // the decoded bytes, or null when an error is expected
    const char* error;
  } cases[] = {
      {CompressionMethod::kNone, 3, "hello world", nullptr},
      {CompressionMethod::kNone, kHugeSize, "hello world", nullptr},
      {CompressionMethod::kLzo, 11, "hello world", nullptr},
      {CompressionMethod::kLzo, 40, "hello world", nullptr},  // shorter output is accepted
      {CompressionMethod::kLzo, kHugeSize, "hello world", nullptr},
      {CompressionMethod::kLzo, 10, nullptr,
       "Compression error: LZO decompression error: 4294967291"},  // output overrun (-5)
      {CompressionMethod::kZlib, 10, nullptr, "Compression error: expected size 10 but got 11"},
      {CompressionMethod::kZlib, 12, nullptr, "Compression error: expected size 12 but got 11"},
      {CompressionMethod::kZlib, kHugeSize, nullptr,
       "Compression error: expected size 4294967295 but got 11"},
      {CompressionMethod::kLzma, 11, "hello world", nullptr},
      {CompressionMethod::kLzma, 40, "hello world", nullptr},
      {CompressionMethod::kLzma, kHugeSize, "hello world", nullptr},
      {CompressionMethod::kLzma, 10, nullptr,
       "Compression error: Lzma Err:lzma error: output exceeds the expected size 10"},
      {CompressionMethod::kBzip2, 5, "hello", nullptr},
      {CompressionMethod::kBzip2, 0, "", nullptr},
      {CompressionMethod::kBzip2, 12, nullptr, "Compression error: Bzip2 Err:failed to fill whole buffer"},
      {CompressionMethod::kBzip2, kHugeSize, nullptr,
       "Compression error: Bzip2 Err:failed to fill whole buffer"},
      {CompressionMethod::kLz4, 5, "hello", nullptr},
      {CompressionMethod::kLz4, 0, "", nullptr},
      {CompressionMethod::kLz4, 12, nullptr, "Compression error: Lz4 Err:failed to fill whole buffer"},
      {CompressionMethod::kLz4, kHugeSize, nullptr,
       "Compression error: Lz4 Err:failed to fill whole buffer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(name_of(c.method) + " expected " + std::to_string(c.expected));
    auto r = block_compressor(c.method).decompress(encode(c.method, eleven), c.expected);
    if (c.result != nullptr) {
      ASSERT_TRUE(r.has_value()) << r.error().describe();
      EXPECT_EQ(*r, c.result);
    } else {
      EXPECT_EQ(error_text(r), c.error);
    }
  }
}

// A stream that decodes to its expected size is inflated in one call, any other by zlib's
// streaming inflate; both roads must give the same bytes, checksum and verdict.
TEST(BlockCompressorTest, ZlibStreamsEndAndCheckTheSameOnEitherRoad) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "entry " + std::to_string(i * 7919 % 1000) + "; ";
  const std::string stream = encode(CompressionMethod::kZlib, text);
  const uint32_t size = static_cast<uint32_t>(text.size());
  std::string bad_trailer = stream;
  bad_trailer.back() ^= 1;
  std::string bad_data = stream;
  bad_data[stream.size() / 2] ^= 0x55;
  struct Case {
    const char* name;
    std::string input;
    uint32_t expected;
    std::string error;  // empty: decodes to `text`
  } cases[] = {
      {"whole", stream, size, ""},
      {"bytes after the stream", stream + "trailing", size, ""},
      {"wrong trailer", bad_trailer, size, "Compression error: Inflate error: incorrect data check"},
      // zlib stops at the end of the input; everything was produced, so the size holds.
      {"trailer cut short", stream.substr(0, stream.size() - 1), size, ""},
      {"one byte fewer expected", stream, size - 1,
       "Compression error: expected size " + std::to_string(size - 1) + " but got " +
           std::to_string(size)},
      {"a bigger claim than the input can reach", stream, 0xFFFFFFF0u,
       "Compression error: expected size 4294967280 but got " + std::to_string(size)},
  };
  const auto& zlib = static_cast<const ZlibCompressor&>(block_compressor(CompressionMethod::kZlib));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t adler = 0;
    auto r = zlib.decompress_with_adler32(c.input, c.expected, adler);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().describe();
      EXPECT_EQ(*r, text);
      EXPECT_EQ(adler, fixtures::adler32(text));
    } else {
      EXPECT_EQ(error_text(r), c.error);
    }
  }
  // Damaged data fails, whatever zlib words it as.
  EXPECT_FALSE(zlib.decompress(bad_data, size).has_value());
}

TEST(BlockCompressorTest, DecoderErrorTexts) {
  const std::string garbage = "this is not any kind of compressed stream at all";
  struct Case {
    CompressionMethod method;
    std::string input;
    uint32_t expected;
    const char* error;
  } cases[] = {
      {CompressionMethod::kLzo, "", 5, "Compression error: LZO decompression error: 4294967292"},
      {CompressionMethod::kZlib, garbage, 5, "Compression error: Inflate error: incorrect header check"},
      {CompressionMethod::kLzma, "\x5d\0\0", 5,
       "Compression error: Lzma Err:header too short: failed to fill whole buffer"},
      {CompressionMethod::kLzma, std::string(13, '\xff') + "abc", 5,
       "Compression error: Lzma Err:lzma error: invalid LZMA header"},
      {CompressionMethod::kBzip2, garbage, 5, "Compression error: Bzip2 Err:bzip2: bz2 header missing"},
      {CompressionMethod::kBzip2, "", 5,
       "Compression error: Bzip2 Err:decompression not finished but EOF reached"},
      {CompressionMethod::kLz4, garbage, 5,
       "Compression error: Lz4 Err:LZ4 error: ERROR_frameType_unknown"},
      // An expected size of 0 reads nothing, valid stream or not.
      {CompressionMethod::kBzip2, garbage, 0, "<success>"},
      {CompressionMethod::kLz4, garbage, 0, "<success>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(name_of(c.method));
    EXPECT_EQ(error_text(block_compressor(c.method).decompress(c.input, c.expected)), c.error);
  }
}

TEST(BlockCompressorTest, BzipDataErrorIsReported) {
  std::string stream = encode(CompressionMethod::kBzip2, sample_text(5000));
  stream[20] = static_cast<char>(stream[20] ^ 0x55);  // inside the first block's data
  auto r = block_compressor(CompressionMethod::kBzip2).decompress(stream, 5000);
  EXPECT_EQ(error_text(r), "Compression error: Bzip2 Err:bzip2: invalid data");
}

// A stream cut anywhere never decodes to anything but the original (zlib may lose only its
// trailer); at the midpoint each method reports its own truncation error.
TEST(BlockCompressorTest, TruncatedStreams) {
  const std::string input = sample_text(20000);
  struct Case {
    CompressionMethod method;
    const char* error_at_half;
  } cases[] = {
      {CompressionMethod::kLzo, "Compression error: LZO decompression error: "},
      {CompressionMethod::kZlib, "Compression error: expected size 20000 but got "},
      {CompressionMethod::kLzma, "Compression error: Lzma Err:io error: failed to fill whole buffer"},
      {CompressionMethod::kBzip2,
       "Compression error: Bzip2 Err:decompression not finished but EOF reached"},
      {CompressionMethod::kLz4, "Compression error: Lz4 Err:failed to fill whole buffer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(name_of(c.method));
    const BlockCompressor& compressor = block_compressor(c.method);
    const std::string stream = encode(c.method, input);
    for (size_t cut = 0; cut < stream.size(); cut += 1 + cut / 8) {
      SCOPED_TRACE("cut " + std::to_string(cut));
      auto r = compressor.decompress(std::string_view(stream).substr(0, cut), 20000);
      if (r.has_value()) {
        EXPECT_EQ(*r, input);
      } else {
        EXPECT_EQ(r.error().kind(), MdxErrorKind::kCompression);
      }
    }
    auto half = compressor.decompress(std::string_view(stream).substr(0, stream.size() / 2), 20000);
    EXPECT_TRUE(error_text(half).starts_with(c.error_at_half)) << error_text(half);
  }
}

// Every single-bit flip of a stream either fails with the method's error or decodes to a
// result that keeps the method's length rule.
TEST(BlockCompressorTest, BitFlippedStreams) {
  const std::string input = sample_text(1500);
  const uint32_t expected = static_cast<uint32_t>(input.size());
  for (CompressionMethod m : kStreamMethods) {
    SCOPED_TRACE(name_of(m));
    const BlockCompressor& compressor = block_compressor(m);
    const std::string stream = encode(m, input);
    int failures = 0;
    for (size_t i = 0; i < stream.size(); ++i) {
      for (int bit = 0; bit < 8; ++bit) {
        std::string damaged = stream;
        damaged[i] = static_cast<char>(damaged[i] ^ (1 << bit));
        auto r = compressor.decompress(damaged, expected);
        if (!r.has_value()) {
          ++failures;
          EXPECT_TRUE(r.error().kind() == MdxErrorKind::kCompression) << r.error().describe();
          continue;
        }
        switch (m) {
          case CompressionMethod::kLzo:
          case CompressionMethod::kLzma: EXPECT_LE(r->size(), expected); break;
          default: EXPECT_EQ(r->size(), expected); break;
        }
      }
    }
    EXPECT_GT(failures, 0);
  }
}

// An untrusted expected size never becomes an allocation when the input cannot fill it.
TEST(BlockCompressorTest, HugeExpectedSizeAllocatesOnlyWhatTheInputYields) {
#ifndef MDX_TRACK_ALLOCATIONS
  GTEST_SKIP() << "allocations are not tracked under sanitizers";
#else
  const std::string input = sample_text(4000);
  for (CompressionMethod m : kStreamMethods) {
    SCOPED_TRACE(name_of(m));
    const std::string stream = encode(m, input);
    g_largest_allocation = 0;
    auto r = block_compressor(m).decompress(stream, kHugeSize);
    EXPECT_LT(g_largest_allocation.load(), size_t{1} << 20);
    if (r.has_value()) {
      EXPECT_EQ(*r, input);
    }
  }
#endif
}

TEST(BlockCompressorTest, LzmaHeaderDictionarySizeIsNotTrusted) {
  const std::string input = sample_text(3000);
  std::string stream = encode(CompressionMethod::kLzma, input);
  for (int i = 1; i <= 4; ++i) stream[i] = '\xff';  // a 4 GiB dictionary
  auto r = block_compressor(CompressionMethod::kLzma).decompress(stream, 3000);
  ASSERT_TRUE(r.has_value()) << r.error().describe();
  EXPECT_EQ(*r, input);
}

// The decoder's dictionary is allocated whole before anything is decoded, so neither the
// header's dictionary size nor a huge expected size may choose it.
TEST(BlockCompressorTest, LzmaDictionaryIsBoundedByWhatTheStreamCanYield) {
#ifndef MDX_TRACK_ALLOCATIONS
  GTEST_SKIP() << "allocations are not tracked under sanitizers";
#else
  const std::string input = sample_text(3000);
  std::string unsized = encode(CompressionMethod::kLzma, input);
  for (int i = 1; i <= 4; ++i) unsized[i] = '\xff';  // a 4 GiB dictionary
  std::string sized = unsized;
  for (int i = 0; i < 8; ++i) sized[5 + i] = static_cast<char>((uint64_t{3000} >> (8 * i)) & 0xff);
  struct Case {
    const char* name;
    std::string stream;
    size_t limit;
  } cases[] = {
      {"size up to the end marker", unsized, size_t{64} << 20},
      {"size stated in the header", sized, size_t{1} << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_largest_allocation = 0;
    auto r = block_compressor(CompressionMethod::kLzma).decompress(c.stream, kHugeSize);
    EXPECT_LT(g_largest_allocation.load(), c.limit);
    ASSERT_TRUE(r.has_value()) << r.error().describe();
    EXPECT_EQ(*r, input);
  }
#endif
}

TEST(BlockCompressorTest, LzmaStatedSizeBeyondExpectedIsRefusedUpFront) {
  std::string stream = encode(CompressionMethod::kLzma, "hello world");
  // A header stating 2^40 unpacked bytes.
  for (int i = 5; i < 13; ++i) stream[i] = 0;
  stream[10] = 1;
  auto r = block_compressor(CompressionMethod::kLzma).decompress(stream, 100);
  EXPECT_EQ(error_text(r), "Compression error: Lzma Err:lzma error: output exceeds the expected size 100");
}

}  // namespace
}  // namespace mdx

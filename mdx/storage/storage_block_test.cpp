#include "mdx/storage/storage_block.h"

#include <gtest/gtest.h>

#include <fstream>

#include "mdx/crypto/digest.h"
#include "mdx/storage/db_info.h"
#include "mdx/utils/io_utils.h"
#include "tests/fixtures/fixture_codec.h"
#include "tests/fixtures/mdict_writer.h"
#include "tests/fixtures/temp_dir.h"

namespace mdx {
namespace {

const int kCompressions[] = {fixtures::kNoCompression, fixtures::kLzo, fixtures::kZlib,
                             fixtures::kLzma, fixtures::kBzip2, fixtures::kLz4};
const int kCiphers[] = {fixtures::kNoCipher, fixtures::kSimpleXor, fixtures::kSalsa20};

std::string be32(uint32_t v) {
  std::string out;
  fixtures::put_be(out, v, 4);
  return out;
}

// A block assembled byte by byte, for heads the encoder would not write.
std::string raw_block(uint8_t method_byte, uint8_t prefix, uint32_t checksum,
                      std::string_view payload) {
  std::string block;
  block += static_cast<char>(method_byte);
  block += static_cast<char>(prefix);
  block += std::string(2, '\0');
  block += be32(checksum);
  block += payload;
  return block;
}

std::string make_block(std::string_view data, int compression, int cipher,
                       std::string_view key = {}, std::optional<int> prefix = std::nullopt) {
  fixtures::BlockCoding coding = fixtures::encrypted(compression, cipher);
  coding.encrypted_prefix = prefix;
  auto block = fixtures::make_storage_block(data, coding, key);
  EXPECT_TRUE(block.has_value());
  return block.has_value() ? *block : std::string();
}

std::string sample_text(size_t size) {
  std::string out;
  for (size_t i = 0; out.size() < size; ++i) out += "entry " + std::to_string(i * 7919 % 1000) + " <i>sense</i>; ";
  out.resize(size);
  return out;
}

std::string decode_text_of(std::string block, std::string_view key, uint32_t expected) {
  auto r = decode_storage_block(block, key, expected);
  return r.has_value() ? "=" + *r : r.error().describe();
}

TEST(StorageBlockTest, ShortBlocksAreEndOfFile) {
  for (size_t n = 0; n < StorageBlock::kHeaderSize; ++n) {
    std::string block(n, '\0');
    auto r = decode_storage_block(block, "", 0);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is_unexpected_eof());
    EXPECT_EQ(r.error().describe(), "IO error: failed to fill whole buffer");
  }
}

TEST(StorageBlockTest, HeadAndRefusedMethods) {
  const std::string zlib_payload = *fixtures::compress(fixtures::kZlib, "payload");
  struct Case {
    const char* name;
    std::string block;
    uint32_t expected;
    const char* result;  // "=" and the output, an error text, or null for InvalidDataFormat
  } cases[] = {
      {"empty plain block", raw_block(0x00, 0, 1, ""), 0, "="},
      {"cipher 3", raw_block(0x31, 0, 1, "x"), 1, "Invalid parameter: Invalid encryption method:3"},
      {"cipher 15", raw_block(0xF0, 0, 1, ""), 0, "Invalid parameter: Invalid encryption method:15"},
      // A plain block is refused before its checksum is looked at.
      {"compression 6", raw_block(0x06, 0, 12345, "x"), 1,
       "Invalid parameter: Invalid compression method:6"},
      {"compression 15", raw_block(0x0F, 0, 1, ""), 0,
       "Invalid parameter: Invalid compression method:15"},
      // An encrypted one is decrypted and verified first.
      {"encrypted, compression 6, good checksum", raw_block(0x16, 0, fixtures::adler32("x"), "x"),
       1, "Invalid parameter: Invalid compression method:6"},
      {"encrypted, compression 6, bad checksum", raw_block(0x16, 0, 7, "x"), 1,
       "CRC mismatch: expected 0x7, got 0x790079"},
      {"prefix past the payload", raw_block(0x12, 5, 1, "abcd"), 4, nullptr},
      // Method 0 returns its payload whatever size is expected.
      {"none ignores expected size", raw_block(0x00, 0, fixtures::adler32("abc"), "abc"), 99,
       "=abc"},
      {"plain checksum mismatch", raw_block(0x02, 0, 0xdead, zlib_payload), 7,
       "CRC mismatch: expected 0xdead, got 0xbdd02eb"},
      // An expected size of 0 reads nothing; the checksum is then that of nothing.
      {"bzip2 expecting nothing", raw_block(0x04, 0, 1, "not bzip2"), 0, "="},
      {"lz4 expecting nothing", raw_block(0x05, 0, 1, "not lz4"), 0, "="},
      {"lz4 expecting nothing, other checksum", raw_block(0x05, 0, 5, "not lz4"), 0,
       "CRC mismatch: expected 0x5, got 0x1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string block = c.block;
    auto r = decode_storage_block(block, "", c.expected);
    if (c.result == nullptr) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind(), MdxErrorKind::kInvalidDataFormat);
    } else {
      EXPECT_EQ(r.has_value() ? "=" + *r : r.error().describe(), c.result);
    }
  }
}

TEST(StorageBlockTest, EveryCompressionAndCipherRoundTrips) {
  const std::string data = sample_text(70000);
  const std::string key = "0123456789abcdef";
  for (int compression : kCompressions) {
    for (int cipher : kCiphers) {
      for (std::string_view k : {std::string_view(), std::string_view(key)}) {
        for (std::optional<int> prefix : {std::optional<int>(), std::optional<int>(0),
                                          std::optional<int>(3)}) {
          SCOPED_TRACE("compression " + std::to_string(compression) + " cipher " +
                       std::to_string(cipher) + " key " + std::to_string(k.size()) +
                       " prefix " + (prefix ? std::to_string(*prefix) : "default"));
          std::string block = make_block(data, compression, cipher, k, prefix);
          auto r = decode_storage_block(block, k, static_cast<uint32_t>(data.size()));
          ASSERT_TRUE(r.has_value()) << r.error().describe();
          EXPECT_EQ(*r, data);
        }
      }
    }
  }
}

TEST(StorageBlockTest, EncryptedChecksumCoversTheCompressedPayload) {
  const std::string data = "a record that is compressed";
  const std::string payload = *fixtures::compress(fixtures::kZlib, data);
  const std::string key = "key";
  // XOR cipher, zlib, nothing encrypted: the checksum must be that of the stored payload.
  EXPECT_EQ(decode_text_of(raw_block(0x12, 0, fixtures::adler32(payload), payload), key,
                           static_cast<uint32_t>(data.size())),
            "=" + data);
  std::string over_output = raw_block(0x12, 0, fixtures::adler32(data), payload);
  auto r = decode_storage_block(over_output, key, static_cast<uint32_t>(data.size()));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), MdxError::crc_mismatch(fixtures::adler32(data), fixtures::adler32(payload)));
}

TEST(StorageBlockTest, EmptyKeyIsDerivedFromTheChecksumBytes) {
  const std::string data = sample_text(500);
  for (int cipher : {fixtures::kSimpleXor, fixtures::kSalsa20}) {
    SCOPED_TRACE(cipher);
    std::string block = make_block(data, fixtures::kLz4, cipher);
    const std::string derived = ripemd_128_digest(std::string_view(block).substr(4, 4));
    EXPECT_EQ(decode_text_of(block, derived, 500), "=" + data);
    EXPECT_EQ(decode_text_of(block, "", 500), "=" + data);
    // The same payload under other checksum bytes is decrypted with another key.
    std::string other = block;
    other[7] = static_cast<char>(other[7] ^ 1);
    auto r = decode_storage_block(other, "", 500);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), MdxErrorKind::kCrcMismatch);
  }
}

TEST(StorageBlockTest, DecryptsThePrefixInPlace) {
  const std::string data = sample_text(300);
  std::string block = make_block(data, fixtures::kNoCompression, fixtures::kSalsa20, "", 10);
  const std::string stored = block;
  ASSERT_TRUE(decode_storage_block(block, "", 300).has_value());
  EXPECT_EQ(block.substr(8, 10), data.substr(0, 10));
  EXPECT_EQ(block.substr(18), stored.substr(18));
}

// Every cut of a block, for every method and cipher, is either refused or (when only
// unread bytes are lost) decoded to the original.
TEST(StorageBlockTest, TruncatedBlocks) {
  const std::string data = sample_text(3000);
  for (int compression : kCompressions) {
    for (int cipher : kCiphers) {
      SCOPED_TRACE("compression " + std::to_string(compression) + " cipher " +
                   std::to_string(cipher));
      const std::string block = make_block(data, compression, cipher);
      for (size_t cut = 0; cut < block.size(); ++cut) {
        std::string part = block.substr(0, cut);
        auto r = decode_storage_block(part, "", 3000);
        if (r.has_value()) {
          EXPECT_EQ(*r, data) << "cut " << cut;
        } else if (cut < 8) {
          EXPECT_TRUE(r.error().is_unexpected_eof());
        }
      }
    }
  }
}

// Every single-bit flip is refused or harmless; in an encrypted block a flipped payload bit is
// always caught by the checksum before anything is decompressed. (An encrypted block's checksum
// does not cover its method byte: a flip there that turns the method into "none" hands back the
// stored payload, which is all the format allows.)
TEST(StorageBlockTest, BitFlippedBlocks) {
  const std::string data = sample_text(800);
  for (int compression : kCompressions) {
    for (int cipher : kCiphers) {
      SCOPED_TRACE("compression " + std::to_string(compression) + " cipher " +
                   std::to_string(cipher));
      const std::string block = make_block(data, compression, cipher, "", 16);
      for (size_t i = 0; i < block.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
          std::string damaged = block;
          damaged[i] = static_cast<char>(damaged[i] ^ (1 << bit));
          auto r = decode_storage_block(damaged, "", 800);
          if (i == 0 && cipher != fixtures::kNoCipher) continue;
          if (r.has_value()) {
            EXPECT_EQ(*r, data) << "byte " << i << " bit " << bit;
          } else if (cipher != fixtures::kNoCipher && i >= 8) {
            EXPECT_EQ(r.error().kind(), MdxErrorKind::kCrcMismatch) << r.error().describe();
          }
        }
      }
    }
  }
}

class BlockFileTest : public ::testing::Test {
 protected:
  BufferedFileReader open_with(const std::string& bytes) {
    const std::string path = dir_.file("blocks.bin");
    std::ofstream(path, std::ios::binary) << bytes;
    auto reader = BufferedFileReader::open(path);
    EXPECT_TRUE(reader.has_value());
    return std::move(*reader);
  }

  static DbInfo info_for(EngineVersion engine, std::string block_key = {}) {
    DbInfo info;
    info.header.engine_version = engine;
    info.block_key = std::move(block_key);
    return info;
  }

  fixtures::TempDir dir_;
};

TEST_F(BlockFileTest, FramedBlocksAreReadInSequenceWithTheBlockKey) {
  const std::string block_key = *xxh64_digest128("a-uuid");
  const std::string first = sample_text(900), second = "second block";
  std::string file = fixtures::make_frame(
      make_block(first, fixtures::kLzma, fixtures::kSalsa20, block_key), 900);
  file += fixtures::make_frame(make_block(second, fixtures::kBzip2, fixtures::kNoCipher), 12);
  BufferedFileReader reader = open_with(file);
  const DbInfo info = info_for(EngineVersion::kV3, block_key);
  auto a = read_framed_block(reader, info);
  ASSERT_TRUE(a.has_value()) << a.error().describe();
  EXPECT_EQ(*a, first);
  auto b = read_framed_block(reader, info);
  ASSERT_TRUE(b.has_value()) << b.error().describe();
  EXPECT_EQ(*b, second);
  auto end = read_framed_block(reader, info);
  ASSERT_FALSE(end.has_value());
  EXPECT_TRUE(end.error().is_unexpected_eof());
}

TEST_F(BlockFileTest, FramesThatRunPastTheFileAreEndOfFile) {
  const std::string block = make_block("data", fixtures::kZlib, fixtures::kNoCipher);
  const std::string frame = fixtures::make_frame(block, 4);
  const std::string cases[] = {
      frame.substr(0, 6),                        // frame head cut
      frame.substr(0, frame.size() - 1),         // block cut
      be32(4) + be32(0xFFFFFFF0u) + block,       // stored size far past the end
  };
  for (const std::string& file : cases) {
    BufferedFileReader reader = open_with(file);
    auto r = read_framed_block(reader, info_for(EngineVersion::kV3));
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is_unexpected_eof()) << r.error().describe();
  }
}

TEST_F(BlockFileTest, SizedBlocksDeriveTheirKeyByEngine) {
  const std::string data = sample_text(2000);
  const std::string engine2_key = ripemd_128_digest(ripemd_128_digest(""));
  const std::string keyed = make_block(data, fixtures::kZlib, fixtures::kSalsa20, engine2_key);
  const std::string self_keyed = make_block(data, fixtures::kZlib, fixtures::kSalsa20);
  struct Case {
    EngineVersion engine;
    const std::string* block;
    bool decodes;
  } cases[] = {
      {EngineVersion::kV2, &keyed, true},
      // Engine 2 never falls back to the checksum-derived key.
      {EngineVersion::kV2, &self_keyed, false},
      {EngineVersion::kV1, &self_keyed, true},
      {EngineVersion::kV1, &keyed, false},
  };
  for (const Case& c : cases) {
    BufferedFileReader reader = open_with(*c.block + "trailing bytes");
    auto r = read_sized_block(reader, info_for(c.engine), "", static_cast<uint32_t>(c.block->size()),
                              2000);
    if (c.decodes) {
      ASSERT_TRUE(r.has_value()) << r.error().describe();
      EXPECT_EQ(*r, data);
      EXPECT_EQ(reader.position(), c.block->size());
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind(), MdxErrorKind::kCrcMismatch);
    }
  }
  BufferedFileReader reader = open_with(keyed);
  auto past = read_sized_block(reader, info_for(EngineVersion::kV2), "",
                               static_cast<uint32_t>(keyed.size() + 1), 2000);
  ASSERT_FALSE(past.has_value());
  EXPECT_TRUE(past.error().is_unexpected_eof());
}

}  // namespace
}  // namespace mdx

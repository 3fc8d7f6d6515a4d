#include "mdx/crypto/key_index_scrambler.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/fixtures/test_bytes.h"

#include "mdx/crypto/digest.h"
#include "mdx/crypto/encryption.h"

namespace mdx {
namespace {

using fixtures::random_bytes;

// A storage-block head: method byte, prefix length, two unread bytes, checksum.
const std::string kHead("\x02\x00\x00\x00\x12\x34\xab\xcd", 8);

TEST(KeyIndexScramblerTest, KeyIsTheDigestOfTheChecksumBytesAndTheFormatConstant) {
  EXPECT_EQ(key_index_key("\x12\x34\xab\xcd"),
            ripemd_128_digest(std::string("\x12\x34\xab\xcd\x95\x36\x00\x00", 8)));
}

TEST(KeyIndexScramblerTest, DescramblesFromByte8UnderTheChecksumKey) {
  const std::string body = random_bytes(300, 1);
  std::string block = kHead + body;
  ASSERT_TRUE(scramble_key_index(block).has_value());
  EXPECT_EQ(block.substr(0, 8), kHead);

  // The body is the SimpleXorCipher encryption of the plain body, position 0 at byte 8.
  SimpleXorCipher cipher(key_index_key(kHead.substr(4, 4)));
  std::string expected(body.size(), '\0');
  ASSERT_TRUE(cipher.encrypt(body, expected).has_value());
  EXPECT_EQ(block.substr(8), expected);

  ASSERT_TRUE(descramble_key_index(block).has_value());
  EXPECT_EQ(block, kHead + body);
}

TEST(KeyIndexScramblerTest, TheChecksumBytesSelectTheKey) {
  const std::string body = random_bytes(40, 2);
  std::string a = kHead + body;
  std::string b = a;
  b[7] = static_cast<char>(b[7] ^ 1);
  ASSERT_TRUE(descramble_key_index(a).has_value());
  ASSERT_TRUE(descramble_key_index(b).has_value());
  EXPECT_NE(a.substr(8), b.substr(8));
}

TEST(KeyIndexScramblerTest, RefusesABlockShorterThanItsHead) {
  for (size_t n : {0u, 7u}) {
    std::string block(n, '\x5a');
    auto r = descramble_key_index(block);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is_unexpected_eof());
    EXPECT_EQ(block, std::string(n, '\x5a'));
    EXPECT_FALSE(scramble_key_index(block).has_value());
  }
  std::string head_only = kHead;
  EXPECT_TRUE(descramble_key_index(head_only).has_value());
  EXPECT_EQ(head_only, kHead);
}

}  // namespace
}  // namespace mdx

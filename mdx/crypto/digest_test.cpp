#include "mdx/crypto/digest.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/fixtures/test_bytes.h"

namespace mdx {
namespace {

using fixtures::to_hex;

struct DigestCase {
  std::string input;
  const char* digest;
};

// The test suite published with RIPEMD-128 by its authors.
TEST(Ripemd128DigestTest, MatchesThePublishedVectors) {
  const DigestCase cases[] = {
      {"", "cdf26213a150dc3ecb610f18f6b38b46"},
      {"a", "86be7afa339d0fc7cfc785e72f578d33"},
      {"abc", "c14a12199c66e4ba84636b0f69144c77"},
      {"message digest", "9e327b3d6e523062afc1132d7df9d1b8"},
      {"abcdefghijklmnopqrstuvwxyz", "fd2aa607f71dc8f510714922b371834e"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "a1aa0689d0fafa2ddc22e88b49133a06"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d1e959eb179c911faea4624c60c5c702"},
      {[] {
         std::string s;
         for (int i = 0; i < 8; ++i) s += "1234567890";
         return s;
       }(),
       "3f45ef194732c2dbb2c4a2c769795fa3"},
      {std::string(1000000, 'a'), "4a7f5723f954eba1216c9d8f6320431f"},
  };
  for (const auto& c : cases) {
    const std::string digest = ripemd_128_digest(c.input);
    EXPECT_EQ(digest.size(), kRipemd128DigestSize);
    EXPECT_EQ(to_hex(digest), c.digest) << "input of " << c.input.size() << " bytes";
  }
}

TEST(Ripemd128DigestTest, HashesEmbeddedZeroBytes) {
  // Block checksums routinely hold zero bytes; the whole view must be hashed.
  EXPECT_NE(ripemd_128_digest(std::string("\0\0\0\0", 4)), ripemd_128_digest(""));
  EXPECT_NE(ripemd_128_digest(std::string("\0\0\0\0", 4)), ripemd_128_digest(std::string(3, '\0')));
}

// Halves are hashed with published XXH64 values (seed 0): "a" d24ec4f1a98c6e5b,
// "ab" 65f708ca92d04a61, "abc" 44bc2cf5ad770999, "abcd" de0327b0d25d92cc,
// "asd" 631c37ce72a97393, "asdf" 415872f599cea71e.
TEST(Xxh64Digest128Test, SplitsTheInputAndWritesEachHalfBigEndian) {
  const DigestCase cases[] = {
      {"a", "d24ec4f1a98c6e5b"},  // one byte: the first half alone
      {"aa", "d24ec4f1a98c6e5bd24ec4f1a98c6e5b"},
      {"aba", "65f708ca92d04a61d24ec4f1a98c6e5b"},  // odd: the first half is the longer
      {"abcdabc", "de0327b0d25d92cc44bc2cf5ad770999"},
      {"asdfasd", "415872f599cea71e631c37ce72a97393"},
      {"abcdabcd", "de0327b0d25d92ccde0327b0d25d92cc"},
  };
  for (const auto& c : cases) {
    auto digest = xxh64_digest128(c.input);
    ASSERT_TRUE(digest.has_value()) << c.input;
    EXPECT_EQ(to_hex(*digest), c.digest) << c.input;
  }
}

TEST(Xxh64Digest128Test, RefusesAnEmptyInput) {
  auto digest = xxh64_digest128("");
  ASSERT_FALSE(digest.has_value());
  EXPECT_EQ(digest.error().kind(), MdxErrorKind::kInvalidParameter);
  EXPECT_EQ(digest.error().text(), "Input is empty");
}

}  // namespace
}  // namespace mdx

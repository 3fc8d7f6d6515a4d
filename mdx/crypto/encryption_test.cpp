#include "mdx/crypto/encryption.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/fixtures/test_bytes.h"

#include "mdx/crypto/format_constants.h"

namespace mdx {
namespace {

using fixtures::random_bytes;
using fixtures::to_hex;

std::string run(BlockCipher& cipher, bool encrypt, std::string_view input) {
  std::string out(input.size(), '\0');
  auto r = encrypt ? cipher.encrypt(input, out) : cipher.decrypt(input, out);
  EXPECT_TRUE(r.has_value()) << r.error().describe();
  return out;
}

std::string xor_decrypt(std::string key, std::string_view input) {
  SimpleXorCipher cipher(std::move(key));
  return run(cipher, false, input);
}

// Worked by hand from the definition, initial chaining byte 0x36:
//   c0 = swap(p0 ^ 0x36 ^ 0 ^ k0), c1 = swap(p1 ^ c0 ^ 1 ^ k1), ...
TEST(SimpleXorCipherTest, MatchesHandComputedBytes) {
  struct Case {
    std::string key, plain;
    const char* sealed;
  };
  const Case cases[] = {
      {"\x01", std::string(2, '\0'), "7337"},
      {"\xaa\x55", "\x10\x20\x30", "c8cb35"},
  };
  for (const auto& c : cases) {
    SimpleXorCipher cipher(c.key);
    const std::string sealed = run(cipher, true, c.plain);
    EXPECT_EQ(to_hex(sealed), c.sealed);
    EXPECT_EQ(run(cipher, false, sealed), c.plain);
  }
}

TEST(SimpleXorCipherTest, DecryptInvertsEncryptForAnyKeyAndLength) {
  for (size_t key_len : {1u, 2u, 16u, 17u, 300u}) {
    for (size_t n : {1u, 255u, 256u, 257u, 1000u}) {
      SimpleXorCipher cipher(random_bytes(key_len, static_cast<uint32_t>(key_len)));
      const std::string plain = random_bytes(n, static_cast<uint32_t>(n + 7));
      EXPECT_EQ(run(cipher, false, run(cipher, true, plain)), plain) << key_len << "/" << n;
    }
  }
}

TEST(SimpleXorCipherTest, AOneByteKeyIsXoredIntoEveryPosition) {
  const std::string sealed = random_bytes(600, 11);
  const std::string with_key = xor_decrypt("\x5c", sealed);
  const std::string with_zero = xor_decrypt(std::string(1, '\0'), sealed);
  for (size_t i = 0; i < sealed.size(); ++i)
    ASSERT_EQ(static_cast<uint8_t>(with_key[i] ^ with_zero[i]), 0x5c) << i;
}

TEST(SimpleXorCipherTest, ThePositionTermRepeatsEvery256Bytes) {
  // A constant input keeps the chaining byte constant from position 1 on, so only the
  // position term (mod 256) varies.
  const std::string plain = xor_decrypt("\x01", std::string(600, '\x9e'));
  for (size_t i = 1; i + 256 < plain.size(); ++i) ASSERT_EQ(plain[i], plain[i + 256]) << i;
  EXPECT_NE(plain[1], plain[2]);
}

TEST(SimpleXorCipherTest, AChangedInputByteChangesThatOutputByteAndTheNextOnly) {
  const std::string key = random_bytes(16, 12);
  const std::string sealed = random_bytes(64, 13);
  const std::string plain = xor_decrypt(key, sealed);
  for (size_t j : {0u, 10u, 63u}) {
    std::string changed = sealed;
    changed[j] = static_cast<char>(changed[j] ^ 0x01);
    const std::string got = xor_decrypt(key, changed);
    for (size_t i = 0; i < plain.size(); ++i) {
      const bool affected = i == j || i == j + 1;
      EXPECT_EQ(got[i] != plain[i], affected) << "changed " << j << ", byte " << i;
    }
  }
}

TEST(SimpleXorCipherTest, WorksInPlace) {
  const std::string key = random_bytes(16, 14);
  const std::string plain = random_bytes(100, 15);
  SimpleXorCipher cipher(key);
  const std::string sealed = run(cipher, true, plain);

  std::string buf = plain;
  ASSERT_TRUE(cipher.encrypt(buf, buf).has_value());
  EXPECT_EQ(buf, sealed);
  ASSERT_TRUE(cipher.decrypt(buf, buf).has_value());
  EXPECT_EQ(buf, plain);
}

TEST(SimpleXorCipherTest, RefusesAnEmptyKeyOnlyWhenThereIsInput) {
  SimpleXorCipher cipher("");
  std::string none;
  EXPECT_TRUE(cipher.decrypt("", none).has_value());
  std::string out(3, '\0');
  auto r = cipher.decrypt("abc", out);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), MdxErrorKind::kIo);
}

TEST(BlockCipherTest, EveryCipherRefusesMismatchedLengthsAndAcceptsEmptyBuffers) {
  struct Case {
    CipherMethod method;
    const char* mismatch;
  };
  const Case cases[] = {
      {CipherMethod::kNone, "Input and output length mismatch"},
      {CipherMethod::kSimpleXor, "Input and output length mismatch"},
      {CipherMethod::kSalsa20, "Input and output buffers must have same length"},
  };
  for (const auto& c : cases) {
    auto cipher = create_cipher(c.method, std::string(16, 'k'), kStorageBlockIv);
    ASSERT_TRUE(cipher.has_value());
    std::string empty;
    EXPECT_TRUE((*cipher)->encrypt("", empty).has_value());
    EXPECT_TRUE((*cipher)->decrypt("", empty).has_value());

    for (size_t out_len : {2u, 4u}) {
      std::string out(out_len, 'x');
      for (bool encrypt : {true, false}) {
        auto r = encrypt ? (*cipher)->encrypt("abc", out) : (*cipher)->decrypt("abc", out);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), MdxErrorKind::kIo);
        EXPECT_EQ(r.error().text(), c.mismatch);
        EXPECT_EQ(out, std::string(out_len, 'x'));
      }
    }
  }
}

TEST(CreateCipherTest, BuildsTheCipherOfEachMethod) {
  const std::string key = random_bytes(16, 16);
  const std::string data = random_bytes(100, 17);

  auto none = create_cipher(CipherMethod::kNone, "", "");  // key and IV unread
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(run(**none, false, data), data);
  EXPECT_EQ(run(**none, true, data), data);

  auto xor_cipher = create_cipher(CipherMethod::kSimpleXor, key + "tail", "");
  ASSERT_TRUE(xor_cipher.has_value());
  EXPECT_EQ(run(**xor_cipher, false, data), xor_decrypt(key + "tail", data));  // the whole key

  // With the storage blocks' IV, Salsa20/8 of key 80 00 .. 00 is eSTREAM's set 1 vector 0.
  auto salsa = create_cipher(CipherMethod::kSalsa20, "\x80" + std::string(15, '\0'), kStorageBlockIv);
  ASSERT_TRUE(salsa.has_value());
  EXPECT_EQ(to_hex(run(**salsa, false, std::string(16, '\0'))), "a9c9f888ab552a2d1bbff9f36bebeb33");
}

TEST(CreateCipherTest, Salsa20ReadsOnlyTheFirst16KeyBytesAndThe8IvBytes) {
  const std::string key = random_bytes(32, 18);
  const std::string iv = random_bytes(12, 19);
  const std::string data = random_bytes(130, 20);

  auto reference = create_cipher(CipherMethod::kSalsa20, key.substr(0, 16), iv.substr(0, 8));
  auto longer = create_cipher(CipherMethod::kSalsa20, key, iv);
  ASSERT_TRUE(reference.has_value());
  ASSERT_TRUE(longer.has_value());
  const std::string want = run(**reference, false, data);
  EXPECT_EQ(run(**longer, false, data), want);

  std::string other_tail = key;
  other_tail[20] = static_cast<char>(other_tail[20] ^ 1);
  auto changed_tail = create_cipher(CipherMethod::kSalsa20, other_tail, iv);
  ASSERT_TRUE(changed_tail.has_value());
  EXPECT_EQ(run(**changed_tail, false, data), want);
}

TEST(CreateCipherTest, RefusesWhatSalsa20CannotUseAndUnknownMethods) {
  struct Case {
    CipherMethod method;
    std::string key, iv;
    const char* error;
  };
  const Case cases[] = {
      // The engine-3 key of a one-byte UUID is 8 bytes.
      {CipherMethod::kSalsa20, std::string(8, 'k'), std::string(kStorageBlockIv), "Key buffer too small"},
      {CipherMethod::kSalsa20, "", std::string(kStorageBlockIv), "Key buffer too small"},
      {CipherMethod::kSalsa20, std::string(16, 'k'), std::string(7, '\0'), "IV must be at least 8 bytes"},
      {static_cast<CipherMethod>(3), std::string(16, 'k'), std::string(kStorageBlockIv),
       "Invalid encryption method:3"},
  };
  for (const auto& c : cases) {
    auto cipher = create_cipher(c.method, c.key, c.iv);
    ASSERT_FALSE(cipher.has_value()) << c.error;
    EXPECT_EQ(cipher.error().kind(), MdxErrorKind::kInvalidParameter);
    EXPECT_EQ(cipher.error().text(), c.error);
  }
}

}  // namespace
}  // namespace mdx

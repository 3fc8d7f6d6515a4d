#include "mdx/crypto/salsa20.h"

#include <string>
#include <vector>

#include <crypto++/algparam.h>
#include <crypto++/argnames.h>
#include <crypto++/salsa.h>
#include <gtest/gtest.h>

#include "tests/fixtures/test_bytes.h"

namespace mdx {
namespace {

using fixtures::from_hex;
using fixtures::random_bytes;
using fixtures::to_hex;

// The published vectors are written in capitals.
std::string to_hex_upper(std::string_view bytes) { return to_hex(bytes, true); }

Salsa20Cipher keyed(std::string_view key, unsigned bits, std::string_view nonce) {
  auto cipher = Salsa20Cipher::with_key(key, bits);
  EXPECT_TRUE(cipher.has_value());
  EXPECT_TRUE(cipher->set_nonce(nonce).has_value());
  return std::move(cipher).value();
}

std::string keystream(Salsa20Cipher& cipher, size_t n) {
  const std::string zeros(n, '\0');
  std::string out(n, '\0');
  EXPECT_TRUE(cipher.apply_keystream(zeros, out).has_value());
  return out;
}

std::string block_of(const Salsa20State& state, unsigned rounds) {
  uint8_t out[kSalsa20BlockSize];
  salsa20_block(state, rounds, out);
  return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

// RFC 7914, section 8: the Salsa20/8 core on a 64-byte input read as little-endian words.
TEST(Salsa20BlockTest, MatchesTheRfc7914CoreVector) {
  const std::string in = from_hex(
      "7e879a214f3ec9867ca940e641718f26baee555b8c61c1b50df846116dcd3b1d"
      "ee24f319df9b3d8514121e4b5ac5aa3276021d2909c74829edebc68db8b8c25e");
  Salsa20State state;
  for (size_t i = 0; i < 16; ++i) {
    const auto* b = reinterpret_cast<const unsigned char*>(in.data() + 4 * i);
    state[i] = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
  }
  EXPECT_EQ(to_hex_upper(block_of(state, 8)),
            "A41F859C6608CC993B81CACB020CEF05044B2181A2FD337DFD7B1C6396682F29"
            "B4393168E3C9E6BCFE6BC5B7A06D96BAE424CC102C91745C24AD673DC7618F81");
}

// eSTREAM verified test vectors, Salsa20/8 with 128-bit keys and a zero IV: the keystream is
// the encryption of zero bytes; {block index, 64 bytes}.
TEST(Salsa20CipherTest, MatchesTheEstreamSalsa20_8Vectors) {
  struct Block {
    size_t index;
    const char* bytes;
  };
  struct Case {
    const char* key;
    std::vector<Block> blocks;
  };
  const Case cases[] = {
      {"80000000000000000000000000000000",
       {{0, "A9C9F888AB552A2D1BBFF9F36BEBEB337A8B4B107C75B63BAE26CB9A235BBA9D"
            "784F38BEFC3ADF4CD3E266687EA7B9F09BA650AE81EAC6063AE31FF12218DDC5"},
        {3, "BB5B6BB2CC8B8A0222DCCC1753ED4AEB23377ACCBD5D4C0B69A8A03BB115EF71"
            "871BC10559080ACA7C68F0DEF32A80DDBAF497259BB76A3853A7183B51CC4B9F"},
        {4, "4436CDC0BE39559F5E5A6B79FBDB2CAE4782910F27FFC2391E05CFC78D601AD8"
            "CD7D87B074169361D997D1BED9729C0DEB23418E0646B7997C06AA84E7640CE3"},
        {7, "BEE85903BEA506B05FC04795836FAAAC7F93F785D473EB762576D96B4A65FFE4"
            "63B34AAE696777FC6351B67C3753B89BA6B197BD655D1D9CA86E067F4D770220"}}},
      {"00400000000000000000000000000000",
       {{0, "EEB20BFB12025D2EE2BF33356644DCEF467D377176FA74B3C110377A40CFF1BF"
            "37EBD52A51750FB04B80C50AFD0823549230B006F5994EBAAA521C7788F5E31C"}}},
      {"00002000000000000000000000000000",
       {{0, "714DA982330B4B52E88CD0AC151E77AB72EECEA2023139DA39FCCC3ABC12F83F"
            "455733EDC22808318F10499EA0FCEEB40F61EF121C39F62D92CA62DA885BDF21"}}},
  };
  for (const auto& c : cases) {
    Salsa20Cipher cipher = keyed(from_hex(c.key), 128, std::string(8, '\0'));
    const std::string stream = keystream(cipher, 8 * kSalsa20BlockSize);
    EXPECT_EQ(cipher.counter(), 8u);
    for (const auto& b : c.blocks)
      EXPECT_EQ(to_hex_upper(stream.substr(b.index * kSalsa20BlockSize, kSalsa20BlockSize)), b.bytes)
          << c.key << " block " << b.index;
  }
}

// The 256-bit key layout (sigma constants, key bytes 16-31 in words 11-14) and the counter
// words, checked with the eSTREAM Salsa20/20 vector set 3 #243 at blocks 0 and 7.
TEST(Salsa20CipherTest, LaysOutA256BitKeyAndTheCounterAsSalsa20Defines) {
  auto cipher = Salsa20Cipher::with_key(
      from_hex("F3F4F5F6F7F8F9FAFBFCFDFEFF000102030405060708090A0B0C0D0E0F101112"), 256);
  ASSERT_TRUE(cipher.has_value());
  ASSERT_TRUE(cipher->set_nonce(std::string(8, '\0')).has_value());
  EXPECT_EQ(to_hex_upper(block_of(cipher->state(), 20)),
            "B4C0AFA503BE7FC29A62058166D56F8F5D27DC246F75B9AD8760C8C39DFD8749"
            "2D3B76D5D9637F009EADA14458A52DFB09815337E72672681DDDC24633750D83");
  cipher->set_counter(7);
  EXPECT_EQ(to_hex_upper(block_of(cipher->state(), 20)),
            "5A5FB5C8F0AFEA471F0318A4A2792F7AA5C67B6D6E0F0DDB79961C34E3A564BA"
            "2EECE78D9AFF45E510FEAB1030B102D39DFCECB77F5798F7D2793C0AB09C7A04");
}

// Crypto++'s own Salsa20 stream cipher (8 rounds) as a second implementation: nonce words,
// 256-bit keys and the carry of the counter into its high word.
TEST(Salsa20CipherTest, AgreesWithTheLibraryStreamCipherAcrossTheCounterCarry) {
  const std::string key = random_bytes(32, 1);
  const std::string nonce = random_bytes(8, 2);
  for (unsigned bits : {128u, 256u}) {
    Salsa20Cipher ours = keyed(key, bits, nonce);
    const uint64_t start = 0xFFFFFFFFull - 1;
    ours.set_counter(start);
    const std::string got = keystream(ours, 4 * kSalsa20BlockSize);
    EXPECT_EQ(ours.counter(), start + 4);

    CryptoPP::Salsa20::Encryption reference;
    reference.SetKey(reinterpret_cast<const CryptoPP::byte*>(key.data()), bits / 8,
                     CryptoPP::MakeParameters(CryptoPP::Name::Rounds(), 8)(
                         CryptoPP::Name::IV(),
                         CryptoPP::ConstByteArrayParameter(
                             reinterpret_cast<const CryptoPP::byte*>(nonce.data()), 8)));
    reference.Seek(start * kSalsa20BlockSize);
    std::string want(got.size(), '\0');
    reference.ProcessString(reinterpret_cast<CryptoPP::byte*>(want.data()), want.size());
    EXPECT_EQ(to_hex_upper(got), to_hex_upper(want)) << bits << "-bit key";
  }
}

TEST(Salsa20CipherTest, UsesOneKeystreamBlockPerStartedPieceAndDiscardsTheRest) {
  const std::string key = random_bytes(16, 3);
  Salsa20Cipher whole = keyed(key, 128, std::string(8, '\0'));
  const std::string stream = keystream(whole, 3 * kSalsa20BlockSize);

  Salsa20Cipher cipher = keyed(key, 128, std::string(8, '\0'));
  EXPECT_EQ(keystream(cipher, 65), stream.substr(0, 65));
  EXPECT_EQ(cipher.counter(), 2u);
  // The next call starts at block 2, not at byte 65.
  EXPECT_EQ(keystream(cipher, 1), stream.substr(2 * kSalsa20BlockSize, 1));
  EXPECT_EQ(cipher.counter(), 3u);

  Salsa20Cipher empty = keyed(key, 128, std::string(8, '\0'));
  EXPECT_EQ(keystream(empty, 0), "");
  EXPECT_EQ(empty.counter(), 0u);
}

TEST(Salsa20CipherTest, DecryptInvertsEncryptInPlaceAndOutOfPlace) {
  const std::string key = random_bytes(16, 4);
  const std::string nonce = random_bytes(8, 5);
  for (size_t n : {1u, 63u, 64u, 65u, 1000u}) {
    const std::string plain = random_bytes(n, static_cast<uint32_t>(n));
    std::string sealed(n, '\0');
    Salsa20Cipher enc = keyed(key, 128, nonce);
    ASSERT_TRUE(enc.encrypt(plain, sealed).has_value());
    EXPECT_NE(sealed, plain);

    std::string opened = sealed;
    Salsa20Cipher dec = keyed(key, 128, nonce);
    ASSERT_TRUE(dec.decrypt(opened, opened).has_value());  // in place
    EXPECT_EQ(opened, plain) << n;
  }
}

TEST(Salsa20CipherTest, RefusesBadKeysNoncesAndBuffers) {
  struct KeyCase {
    size_t key_bytes;
    unsigned bits;
    const char* error;
  };
  const KeyCase key_cases[] = {
      {32, 192, "Key size must be 128 or 256 bits"},
      {32, 0, "Key size must be 128 or 256 bits"},
      {15, 128, "Key buffer too small"},
      {8, 128, "Key buffer too small"},
      {16, 256, "Key buffer too small"},
      {31, 256, "Key buffer too small"},
  };
  for (const auto& c : key_cases) {
    auto cipher = Salsa20Cipher::with_key(std::string(c.key_bytes, 'k'), c.bits);
    ASSERT_FALSE(cipher.has_value()) << c.key_bytes << "/" << c.bits;
    EXPECT_EQ(cipher.error().kind(), MdxErrorKind::kInvalidParameter);
    EXPECT_EQ(cipher.error().text(), c.error);
  }

  auto cipher = Salsa20Cipher::with_key(std::string(16, 'k'), 128);
  ASSERT_TRUE(cipher.has_value());
  auto nonce = cipher->set_nonce("1234567");
  ASSERT_FALSE(nonce.has_value());
  EXPECT_EQ(nonce.error().text(), "IV must be at least 8 bytes");

  std::string out(4, 'x');
  auto applied = cipher->apply_keystream("abc", out);
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error().kind(), MdxErrorKind::kIo);
  EXPECT_EQ(applied.error().text(), "Input and output buffers must have same length");
  EXPECT_EQ(out, "xxxx");
  EXPECT_EQ(cipher->counter(), 0u);
  EXPECT_FALSE(cipher->decrypt("abc", out).has_value());
}

}  // namespace
}  // namespace mdx

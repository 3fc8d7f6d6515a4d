#include "mdx/crypto/salsa20.h"

#include <algorithm>

#include <crypto++/salsa.h>

namespace mdx {
namespace {

// "expand 32-byte k" and "expand 16-byte k" as little-endian words.
constexpr uint32_t kSigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
constexpr uint32_t kTau[4] = {0x61707865, 0x3120646e, 0x79622d36, 0x6b206574};

inline uint32_t load_le32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

}  // namespace

void salsa20_block(const Salsa20State& state, unsigned rounds,
                   std::span<uint8_t, kSalsa20BlockSize> out) {
  // Salsa20_Core works in place and adds the input words back (the feed-forward).
  CryptoPP::word32 x[16];
  std::copy(state.begin(), state.end(), x);
  CryptoPP::Salsa20_Core(x, rounds);
  for (size_t i = 0; i < 16; ++i) {
    out[4 * i] = static_cast<uint8_t>(x[i]);
    out[4 * i + 1] = static_cast<uint8_t>(x[i] >> 8);
    out[4 * i + 2] = static_cast<uint8_t>(x[i] >> 16);
    out[4 * i + 3] = static_cast<uint8_t>(x[i] >> 24);
  }
}

Result<Salsa20Cipher> Salsa20Cipher::with_key(std::string_view key, unsigned key_bits) {
  if (key_bits != 128 && key_bits != 256)
    return Err(MdxError::invalid_parameter("Key size must be 128 or 256 bits"));
  if (key.size() < key_bits / 8) return Err(MdxError::invalid_parameter("Key buffer too small"));

  Salsa20Cipher cipher;
  Salsa20State& s = cipher.state_;
  const uint32_t* constants = key_bits == 256 ? kSigma : kTau;
  s[0] = constants[0];
  s[5] = constants[1];
  s[10] = constants[2];
  s[15] = constants[3];
  for (size_t i = 0; i < 4; ++i) s[1 + i] = load_le32(key.data() + 4 * i);
  // A 128-bit key is used twice; a 256-bit key supplies its second half here.
  const char* second = key_bits == 256 ? key.data() + 16 : key.data();
  for (size_t i = 0; i < 4; ++i) s[11 + i] = load_le32(second + 4 * i);
  return cipher;
}

Result<void> Salsa20Cipher::set_nonce(std::string_view iv) {
  if (iv.size() < 8) return Err(MdxError::invalid_parameter("IV must be at least 8 bytes"));
  state_[6] = load_le32(iv.data());
  state_[7] = load_le32(iv.data() + 4);
  return {};
}

void Salsa20Cipher::set_counter(uint64_t counter) {
  state_[8] = static_cast<uint32_t>(counter);
  state_[9] = static_cast<uint32_t>(counter >> 32);
}

uint64_t Salsa20Cipher::counter() const {
  return static_cast<uint64_t>(state_[8]) | (static_cast<uint64_t>(state_[9]) << 32);
}

Result<void> Salsa20Cipher::apply_keystream(std::string_view input, std::span<char> output) {
  if (input.size() != output.size())
    return Err(MdxError::io(IoErrorKind::kOther, "Input and output buffers must have same length"));
  uint8_t block[kSalsa20BlockSize];
  for (size_t pos = 0; pos < input.size(); pos += kSalsa20BlockSize) {
    salsa20_block(state_, kRounds, block);
    const size_t n = std::min(kSalsa20BlockSize, input.size() - pos);
    for (size_t i = 0; i < n; ++i)
      output[pos + i] = static_cast<char>(static_cast<uint8_t>(input[pos + i]) ^ block[i]);
    set_counter(counter() + 1);
  }
  return {};
}

}  // namespace mdx

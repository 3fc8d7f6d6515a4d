// Salsa20/8 with a 64-bit nonce and a 64-bit block counter, the stream cipher of encrypted
// storage blocks (cipher method 2). The core permutation is Crypto++'s Salsa20 core.
//
// Thread safety: a Salsa20Cipher belongs to one caller (its counter advances as it runs);
// salsa20_block is a pure function.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "mdx/crypto/encryption.h"
#include "mdx/utils/error.h"
#include "mdx/utils/result.h"

namespace mdx {

// Salsa20 state in the standard word order: 0/5/10/15 constants, 1-4 and 11-14 key, 6-7 nonce,
// 8-9 block counter (low word first).
using Salsa20State = std::array<uint32_t, 16>;

inline constexpr size_t kSalsa20BlockSize = 64;

// One keystream block: `rounds` rounds (even) of the core over `state`, the state added word by
// word, written little-endian. Does not touch the counter.
void salsa20_block(const Salsa20State& state, unsigned rounds,
                   std::span<uint8_t, kSalsa20BlockSize> out);

class Salsa20Cipher final : public BlockCipher {
 public:
  static constexpr unsigned kRounds = 8;

  // Fills the constant and key words from the first key_bits/8 bytes of `key`; nonce and
  // counter start at zero. Fails with InvalidParameter "Key size must be 128 or 256 bits" or
  // "Key buffer too small".
  static Result<Salsa20Cipher> with_key(std::string_view key, unsigned key_bits);

  // The nonce is the first 8 bytes of `iv`; fails with InvalidParameter
  // "IV must be at least 8 bytes" when there are fewer.
  Result<void> set_nonce(std::string_view iv);
  void set_counter(uint64_t counter);
  uint64_t counter() const;
  const Salsa20State& state() const { return state_; }

  // output = input XOR keystream, one keystream block per 64 input bytes (the rest of a last
  // partial block is discarded; the next call starts at the next block). Fails with Io
  // "Input and output buffers must have same length" without touching the output.
  Result<void> apply_keystream(std::string_view input, std::span<char> output);

  Result<void> encrypt(std::string_view input, std::span<char> output) override {
    return apply_keystream(input, output);
  }
  Result<void> decrypt(std::string_view input, std::span<char> output) override {
    return apply_keystream(input, output);
  }

 private:
  Salsa20Cipher() = default;

  Salsa20State state_{};
};

}  // namespace mdx

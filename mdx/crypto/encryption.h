// The block ciphers a storage block's cipher method selects, and the factory that builds them.
//
// A cipher transforms an input into an output buffer of the same length. The output may be the
// input itself (same pointer, in-place); partly overlapping buffers are not supported.
// Errors are Io errors whose text is the reason ("Input and output length mismatch").
//
// Thread safety: a cipher object belongs to one caller; none is shared or holds global state.
// Salsa20Cipher (mdx/crypto/salsa20.h) changes its block counter as it runs.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "mdx/utils/error.h"
#include "mdx/utils/result.h"

namespace mdx {

// The high nibble of a storage block's method byte. Values 3-15 exist in files but are
// refused before a cipher is built.
enum class CipherMethod : uint8_t {
  kNone = 0,
  kSimpleXor = 1,
  kSalsa20 = 2,
};

class BlockCipher {
 public:
  virtual ~BlockCipher() = default;

  virtual Result<void> encrypt(std::string_view input, std::span<char> output) = 0;
  virtual Result<void> decrypt(std::string_view input, std::span<char> output) = 0;
};

// Method 0: both directions copy.
class NoCipher final : public BlockCipher {
 public:
  Result<void> transform(std::string_view input, std::span<char> output) const;

  Result<void> encrypt(std::string_view input, std::span<char> output) override {
    return transform(input, output);
  }
  Result<void> decrypt(std::string_view input, std::span<char> output) override {
    return transform(input, output);
  }
};

// Method 1: the format's byte scrambler. Each byte is XORed with the previous encrypted byte
// (kScramblerInitialPrev before the first), its position mod 256 and the key byte at
// position mod key length, and has its nibbles swapped.
//
// An empty key with a non-empty input is refused (Io "Key is empty"); an empty input always
// succeeds.
class SimpleXorCipher final : public BlockCipher {
 public:
  explicit SimpleXorCipher(std::string key) : key_(std::move(key)) {}

  Result<void> encrypt(std::string_view input, std::span<char> output) override;
  Result<void> decrypt(std::string_view input, std::span<char> output) override;

  const std::string& key() const { return key_; }

 private:
  std::string key_;
};

// Builds the cipher of `method`:
//   kNone      -> NoCipher (key and iv unread);
//   kSimpleXor -> SimpleXorCipher with a copy of the whole key (iv unread);
//   kSalsa20   -> Salsa20Cipher (Salsa20/8) keyed with the first 16 key bytes, nonce = the
//                 first 8 iv bytes, counter 0.
// Fails with InvalidParameter "Key buffer too small" (Salsa20, key < 16 bytes),
// "IV must be at least 8 bytes" (Salsa20, iv < 8 bytes) or "Invalid encryption method:{}"
// (a value outside the enumeration).
Result<std::unique_ptr<BlockCipher>> create_cipher(CipherMethod method, std::string_view key,
                                                   std::string_view iv);

}  // namespace mdx

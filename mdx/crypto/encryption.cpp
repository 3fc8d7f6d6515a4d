#include "mdx/crypto/encryption.h"

#include <cstring>

#include "mdx/crypto/format_constants.h"
#include "mdx/crypto/salsa20.h"

namespace mdx {
namespace {

MdxError length_mismatch() {
  return MdxError::io(IoErrorKind::kOther, "Input and output length mismatch");
}

inline uint8_t swap_nibbles(uint8_t b) { return static_cast<uint8_t>((b << 4) | (b >> 4)); }

}  // namespace

Result<void> NoCipher::transform(std::string_view input, std::span<char> output) const {
  if (input.size() != output.size()) return Err(length_mismatch());
  // memmove: the output may be the input itself.
  if (!input.empty()) std::memmove(output.data(), input.data(), input.size());
  return {};
}

Result<void> SimpleXorCipher::encrypt(std::string_view input, std::span<char> output) {
  if (input.size() != output.size()) return Err(length_mismatch());
  if (input.empty()) return {};
  if (key_.empty()) return Err(MdxError::io(IoErrorKind::kOther, "Key is empty"));
  const size_t key_len = key_.size();
  uint8_t prev = kScramblerInitialPrev;
  for (size_t i = 0; i < input.size(); ++i) {
    const uint8_t p = static_cast<uint8_t>(input[i]);
    const uint8_t k = static_cast<uint8_t>(key_[i % key_len]);
    const uint8_t c = swap_nibbles(p ^ prev ^ static_cast<uint8_t>(i) ^ k);
    output[i] = static_cast<char>(c);
    prev = c;
  }
  return {};
}

Result<void> SimpleXorCipher::decrypt(std::string_view input, std::span<char> output) {
  if (input.size() != output.size()) return Err(length_mismatch());
  if (input.empty()) return {};
  if (key_.empty()) return Err(MdxError::io(IoErrorKind::kOther, "Key is empty"));
  const size_t key_len = key_.size();
  uint8_t prev = kScramblerInitialPrev;
  for (size_t i = 0; i < input.size(); ++i) {
    // Read before writing: the output may be the input itself.
    const uint8_t c = static_cast<uint8_t>(input[i]);
    const uint8_t k = static_cast<uint8_t>(key_[i % key_len]);
    output[i] = static_cast<char>(swap_nibbles(c) ^ prev ^ static_cast<uint8_t>(i) ^ k);
    prev = c;
  }
  return {};
}

Result<std::unique_ptr<BlockCipher>> create_cipher(CipherMethod method, std::string_view key,
                                                   std::string_view iv) {
  switch (method) {
    case CipherMethod::kNone:
      return std::unique_ptr<BlockCipher>(std::make_unique<NoCipher>());
    case CipherMethod::kSimpleXor:
      return std::unique_ptr<BlockCipher>(std::make_unique<SimpleXorCipher>(std::string(key)));
    case CipherMethod::kSalsa20: {
      MDX_ASSIGN_OR_RETURN(Salsa20Cipher cipher, Salsa20Cipher::with_key(key, 128));
      MDX_TRY(cipher.set_nonce(iv));
      cipher.set_counter(0);
      return std::unique_ptr<BlockCipher>(std::make_unique<Salsa20Cipher>(cipher));
    }
  }
  return Err(MdxError::invalid_parameter("Invalid encryption method:" +
                                         std::to_string(static_cast<unsigned>(method))));
}

}  // namespace mdx

#include "mdx/crypto/key_index_scrambler.h"

#include "mdx/crypto/digest.h"
#include "mdx/crypto/encryption.h"
#include "mdx/crypto/format_constants.h"

namespace mdx {
namespace {

constexpr size_t kHeadSize = 8;  // the storage block head: method byte ... checksum (4-7)

}  // namespace

std::string key_index_key(std::string_view checksum_bytes) {
  std::string material(checksum_bytes.substr(0, 4));
  material.append(kKeyIndexKeyConstantBytes);
  return ripemd_128_digest(material);
}

Result<void> descramble_key_index(std::span<char> block) {
  if (block.size() < kHeadSize) return Err(MdxError::unexpected_eof());
  SimpleXorCipher cipher(key_index_key(std::string_view(block.data() + 4, 4)));
  std::span<char> body = block.subspan(kHeadSize);
  return cipher.decrypt(std::string_view(body.data(), body.size()), body);
}

Result<void> scramble_key_index(std::span<char> block) {
  if (block.size() < kHeadSize) return Err(MdxError::unexpected_eof());
  SimpleXorCipher cipher(key_index_key(std::string_view(block.data() + 4, 4)));
  std::span<char> body = block.subspan(kHeadSize);
  return cipher.encrypt(std::string_view(body.data(), body.size()), body);
}

}  // namespace mdx

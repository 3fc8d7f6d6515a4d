#include "mdx/crypto/digest.h"

#include <cstdint>

#include <crypto++/ripemd.h>
#include <xxhash.h>

namespace mdx {
namespace {

void append_be64(std::string& out, uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

}  // namespace

std::string ripemd_128_digest(std::string_view input) {
  static_assert(CryptoPP::RIPEMD128::DIGESTSIZE == kRipemd128DigestSize);
  std::string digest(kRipemd128DigestSize, '\0');
  CryptoPP::RIPEMD128 hash;
  hash.CalculateDigest(reinterpret_cast<CryptoPP::byte*>(digest.data()),
                       reinterpret_cast<const CryptoPP::byte*>(input.data()), input.size());
  return digest;
}

Result<std::string> xxh64_digest128(std::string_view input) {
  if (input.empty()) return Err(MdxError::invalid_parameter("Input is empty"));
  const size_t half = (input.size() + 1) / 2;  // the first part is the longer one
  std::string out;
  out.reserve(16);
  append_be64(out, XXH64(input.data(), half, 0));
  if (input.size() > 1) append_be64(out, XXH64(input.data() + half, input.size() - half, 0));
  return out;
}

}  // namespace mdx

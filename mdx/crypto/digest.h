// The digests the format derives its keys from: RIPEMD-128 (storage-block keys of engines 1
// and 2, the key-block index key) and a 16-byte digest of two XXH64 values (the engine-3 block
// key from the header's UUID).
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "mdx/utils/error.h"
#include "mdx/utils/result.h"

namespace mdx {

inline constexpr size_t kRipemd128DigestSize = 16;

// The 16-byte RIPEMD-128 digest of `input`, in the standard output order.
std::string ripemd_128_digest(std::string_view input);

// XXH64 (seed 0) of the first ceil(n/2) bytes, big-endian, followed by XXH64 of the rest,
// big-endian: 16 bytes, or 8 bytes for a one-byte input. Fails with InvalidParameter
// "Input is empty" for an empty input.
Result<std::string> xxh64_digest128(std::string_view input);

}  // namespace mdx

// Fixed values of the dictionary format's encryption and scrambling, kept in one place so the
// reader and the fixture writer cannot drift apart.
//
// Thread safety: constants only.
#pragma once

#include <cstdint>
#include <string_view>

namespace mdx {

// The chaining byte SimpleXorCipher starts with, in both directions (engines 1 and 2).
inline constexpr uint8_t kScramblerInitialPrev = 0x36;

// The 32-bit constant that follows the stored checksum in the key material of the engine-2
// key-block index key, and its bytes as they enter the digest (little-endian: 95 36 00 00).
inline constexpr uint32_t kKeyIndexKeyConstant = 0x3695;
inline constexpr std::string_view kKeyIndexKeyConstantBytes{"\x95\x36\x00\x00", 4};

// The Salsa20 initialisation vector (nonce) of encrypted storage blocks: eight zero bytes.
inline constexpr std::string_view kStorageBlockIv{"\0\0\0\0\0\0\0\0", 8};

static_assert(kKeyIndexKeyConstantBytes.size() == 4);
static_assert(static_cast<uint8_t>(kKeyIndexKeyConstantBytes[0]) == (kKeyIndexKeyConstant & 0xff));
static_assert(static_cast<uint8_t>(kKeyIndexKeyConstantBytes[1]) ==
              ((kKeyIndexKeyConstant >> 8) & 0xff));
static_assert(kStorageBlockIv.size() == 8);

}  // namespace mdx

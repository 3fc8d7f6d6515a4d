// The records every part of an open dictionary database (.mdx or .mdd) shares: what the file's
// header says (DbHeader) and what opening derived from it (DbInfo). The header is parsed by
// mdx/readers/db_header.h; the storage layer reads these records to decode keys and blocks.
//
// Thread safety: DbHeader and DbInfo are plain values, never changed once built; a DbInfo
// shared through DbInfoPtr is read-only and may be read from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mdx/utils/encoding.h"
#include "mdx/utils/icu_wrapper.h"

namespace mdx {

// The format generation that wrote a file (shown as 1.0, 2.0, 3.0).
enum class EngineVersion : uint8_t { kV1 = 1, kV2 = 2, kV3 = 3 };

enum class DbContentType : uint8_t { kText = 0, kHtml = 1, kBinary = 2 };

// The value of the header's Encrypted attribute; every number other than 1-3 reads as 0.
enum class EncryptionType : uint8_t {
  kNone = 0,
  kBit0 = 1,
  kKeyIndex = 2,
  kBit0AndKeyIndex = 3,
};

// Bit 1 of Encrypted: the key-block index of an engine-2 file is scrambled.
inline bool key_index_encrypted(EncryptionType type) {
  return (static_cast<uint8_t>(type) & 2) != 0;
}

struct DbHeader {
  std::string root_element;  // the root element's name, lower-cased
  std::string description;
  std::string title;
  std::string stylesheet;
  std::string uuid;
  std::string default_sorting_locale;  // as given, derived, or empty (root collation)
  std::string encoding;                // lower-cased label, or the engine's default
  bool compact = false;
  bool key_case_sensitive = false;
  bool strip_key = false;
  bool left_to_right = true;
  bool is_binary = false;
  bool is_utf16 = false;
  EngineVersion engine_version = EngineVersion::kV2;
  DbContentType content_type = DbContentType::kBinary;
  EncryptionType encrypted = EncryptionType::kNone;

  bool operator==(const DbHeader&) const = default;
};

// One per opened database; shared read-only by every part of it and every block decoded from it.
struct DbInfo {
  DbHeader header;
  // Key of encrypted storage blocks: engine 3 the xxh64_digest128 of the UUID, else empty.
  std::string block_key;
  // The whole decoded header text (the dictionary-information page lists its attributes).
  std::string header_text;
  std::shared_ptr<const Collator> collator;
  Encoding encoding;
  // Total decompressed size of all record blocks; 0 until the record-block index is read.
  uint64_t record_data_size = 0;

  // A copy that shares the same collator.
  DbInfo clone() const { return *this; }
};

using DbInfoPtr = std::shared_ptr<const DbInfo>;

}  // namespace mdx

// The header of a dictionary database file (.mdx or .mdd) and the record all parts of an open
// database share.
//
// A database file starts with a header container: a big-endian 32-bit length L, L bytes of XML
// text (UTF-16LE or UTF-8), then the Adler-32 of those bytes, little-endian. The attributes of
// the text's root element say which engine wrote the file and how its keys and records are
// encoded. read_db_info reads and checks the container and builds the DbInfo; the engine
// readers continue at offset 8 + L.
//
// Attribute values are taken exactly as they stand between their quotes: no entity decoding, no
// white-space normalisation. Only the root's start tag is read, by a small scanner of our own.
//
// Thread safety: DbHeader and DbInfo are plain values, never changed once built; a DbInfo
// shared through DbInfoPtr is read-only and may be read from any thread. The functions are pure
// except read_db_info, which reads from the caller's reader.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mdx/error.h"
#include "mdx/utils/encoding.h"
#include "mdx/utils/icu_wrapper.h"
#include "mdx/utils/result.h"

namespace mdx {

class BufferedFileReader;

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
  EngineVersion engine = EngineVersion::kV2;

  // A copy that shares the same collator.
  DbInfo clone() const { return *this; }
};

using DbInfoPtr = std::shared_ptr<const DbInfo>;

// The root element's attributes in document order, names and values raw.
using HeaderAttributes = std::vector<std::pair<std::string, std::string>>;

struct HeaderRootElement {
  std::string name;  // as written
  HeaderAttributes attributes;
};

// Finds the first start or self-closing tag of an XML text and returns its name and
// attributes; declarations, comments, processing instructions, doctype and text before it are
// skipped and nothing after it is read. Fails with InvalidDataFormat
// "Failed to parse XML: {}", "No root element found in XML",
// "Failed to parse XML attributes: {}", "Invalid UTF-8 in XML: {}",
// "Invalid UTF-8 in attribute key: {}" or "Invalid UTF-8 in attribute value: {}".
Result<HeaderRootElement> scan_header_root(std::string_view text);

// The value of the first attribute named exactly `name`, or the empty text.
std::string_view header_attribute(const HeaderAttributes& attributes, std::string_view name);

// "yes" gives true and "no" false in any letter case; anything else (missing included) gives
// `default_value`.
bool header_bool_attribute(const HeaderAttributes& attributes, std::string_view name,
                           bool default_value);

// "text", "html" or "binary" in any letter case; anything else fails with InvalidDataFormat
// "Unsupported content type:{}" quoting the text as given.
Result<DbContentType> parse_content_type(std::string_view text);

// The collation locale of a header without DefaultSortingLocale, e.g. "en-u-ks-level2-ka-shifted".
std::string default_sorting_locale(std::string_view encoding, bool key_case_sensitive,
                                   bool strip_key);

// Parses the header text's root attributes into a DbHeader with the format's defaults.
// Fails with the errors of scan_header_root, InvalidDataFormat
// "Unsupported engine version: {}" (the version times 100) or the content-type error.
Result<DbHeader> parse_db_header(std::string_view text);

// Decodes the L header bytes: UTF-16LE when they start with "<" 0x00, else UTF-8; a trailing NUL
// is dropped, a byte-order mark wins, bad bytes become U+FFFD.
std::string decode_header_text(std::string_view header_bytes);

// The first half of opening a database: reads the header container at the reader's position
// (offset 0), checks its Adler-32, parses the header and builds the DbInfo (block key, collator,
// encoding; record_data_size 0). Leaves the reader at offset 8 + L.
// Fails with Io "failed to fill whole buffer" for a short file, CrcMismatch (both values shown
// byte-reversed), the errors of parse_db_header, InvalidParameter "Input is empty" (engine 3
// without UUID), the collator's errors and InvalidParameter "Invalid encoding: {}".
Result<DbInfo> read_db_info(BufferedFileReader& reader);

}  // namespace mdx

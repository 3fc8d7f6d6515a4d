// The engine-3 layout of a database file: after the header container come four units in a
// fixed order (RecordData, RecordIndex, KeyData, KeyBlockIndex), each a 24-byte UnitHeader, a
// data region of the header's data size and a descriptor frame holding an XML document.
// ZdbReader::open_v3 (zdb_reader_v3.cpp) reads them; the pieces here are what it reads them
// with.
//
// Units are told apart by their order only: the type byte must lie in 1-4 but is not compared
// with the unit's position, and a descriptor's root element name is not compared either.
//
// Thread safety: plain values and re-entrant functions; read_unit_header reads from the
// caller's reader.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mdx/utils/error.h"
#include "mdx/utils/io_utils.h"
#include "mdx/utils/result.h"

namespace mdx {

struct UnitHeader {
  static constexpr size_t kSize = 24;

  uint8_t unit_type = 0;              // 1-4
  std::array<uint8_t, 3> reserved{};  // kept, not interpreted
  uint64_t unused = 0;                // bytes 4-11, not used
  uint32_t item_count = 0;            // RecordData: the number of record blocks; else unused
  uint64_t data_size = 0;             // length of the data region that follows
};

// Reads 24 bytes at the reader's position. Io when the file ends (naming `part`) or a read
// fails; InvalidParameter "Invalid unit type:{}" (the type byte in decimal) for a type outside
// 1-4.
Result<UnitHeader> read_unit_header(BufferedFileReader& reader, const FilePart& part = {});

// The unit a descriptor belongs to, by its position in the file.
enum class UnitKind : uint8_t { kRecordData = 0, kRecordIndex = 1, kKeyData = 2, kKeyBlockIndex = 3 };

// The attributes of a descriptor's root element that the reader knows. `count` is recordCount
// (RecordData, RecordIndex), keyCount (KeyData) or blockCount (KeyBlockIndex, 32 bits wide).
// `encoding` and `locale` are kept but change nothing: the header's Encoding and collator rule.
struct UnitDescriptor {
  std::string encoding;
  std::optional<std::string> locale;  // KeyData and KeyBlockIndex only; absent when not given
  uint64_t count = 0;
};

// Parses a decoded descriptor frame. One trailing NUL is dropped when the bytes are at least 2
// long and end in 0; the rest must be UTF-8 (else InvalidDataFormat "Invalid UTF-8 (String): {}")
// and a well-formed XML document. A missing required attribute, a repeated attribute, or a
// count that is not an unsigned decimal (optional leading "+") fitting its width fail with
// Parser. Attributes the unit does not define are ignored.
Result<UnitDescriptor> parse_unit_descriptor(std::string_view bytes, UnitKind kind);

}  // namespace mdx

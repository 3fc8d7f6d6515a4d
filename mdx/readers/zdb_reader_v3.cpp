// Opening an engine-3 database: the four units after the header container.
#include "mdx/readers/zdb_reader_v3.h"

#include <expat.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "mdx/readers/db_header.h"
#include "mdx/readers/zdb_reader.h"
#include "mdx/storage/storage_block.h"
#include "mdx/utils/io_utils.h"
#include "mdx/utils/utils.h"
#include "platform/text/utf8.h"

namespace mdx {

namespace text = ::quillory::text;

namespace {

// expat takes int lengths; larger documents are fed in pieces.
constexpr size_t kMaxParseChunk = size_t{1} << 30;

constexpr const char* kUnitNames[] = {"RecordData", "RecordIndex", "KeyData", "KeyBlockIndex"};
// What each unit's data region holds, and its header and descriptor, as read errors name them.
constexpr const char* kUnitData[] = {"the record blocks", "the record-block index",
                                     "the key blocks", "the key-block index"};
constexpr const char* kUnitHeaders[] = {"the RecordData unit header", "the RecordIndex unit header",
                                        "the KeyData unit header", "the KeyBlockIndex unit header"};
constexpr const char* kUnitDescriptors[] = {"the RecordData descriptor", "the RecordIndex descriptor",
                                            "the KeyData descriptor", "the KeyBlockIndex descriptor"};

// The position `base + delta`; a sum past the largest offset is refused like a bad seek.
Result<uint64_t> offset_after(uint64_t base, uint64_t delta) {
  if (delta > std::numeric_limits<uint64_t>::max() - base) {
    return Err(MdxError::from_errno(EINVAL));
  }
  return base + delta;
}

struct ParserDeleter {
  void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

// The attributes of the document's root element, in document order.
struct RootAttributes {
  bool seen = false;
  std::vector<std::pair<std::string, std::string>> attributes;
};

void XMLCALL on_start_element(void* user_data, const XML_Char* /*name*/, const XML_Char** atts) {
  auto* root = static_cast<RootAttributes*>(user_data);
  if (root->seen) return;
  root->seen = true;
  for (; atts[0] != nullptr; atts += 2) root->attributes.emplace_back(atts[0], atts[1]);
}

// Reads the whole document (it must be well-formed to its end) and keeps the root's attributes.
Result<RootAttributes> read_root_attributes(std::string_view text) {
  // The bytes were checked to be UTF-8; a declaration naming another encoding is overridden.
  std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate("UTF-8"));
  if (!parser) return Err(MdxError::parser("cannot create the XML parser"));
  RootAttributes root;
  XML_SetUserData(parser.get(), &root);
  XML_SetStartElementHandler(parser.get(), on_start_element);
  size_t pos = 0;
  do {
    const size_t chunk = std::min(text.size() - pos, kMaxParseChunk);
    const bool last = pos + chunk == text.size();
    if (XML_Parse(parser.get(), text.data() + pos, static_cast<int>(chunk), last) !=
        XML_STATUS_OK) {
      const XML_Error code = XML_GetErrorCode(parser.get());
      const char* what = XML_ErrorString(code);
      return Err(MdxError::parser(
          std::string(what != nullptr ? what : "XML error") + " at line " +
          std::to_string(XML_GetCurrentLineNumber(parser.get())) + ", column " +
          std::to_string(XML_GetCurrentColumnNumber(parser.get()))));
    }
    pos += chunk;
  } while (pos < text.size());
  return root;
}

const std::string* find_attribute(const RootAttributes& root, std::string_view name) {
  for (const auto& [key, value] : root.attributes) {
    if (key == name) return &value;
  }
  return nullptr;
}

Result<const std::string*> required_attribute(const RootAttributes& root, UnitKind kind,
                                              std::string_view name) {
  const std::string* value = find_attribute(root, name);
  if (value == nullptr) {
    return Err(MdxError::parser(std::string(kUnitNames[static_cast<int>(kind)]) +
                                " descriptor lacks the attribute `" + std::string(name) + "`"));
  }
  return value;
}

// An unsigned decimal number with an optional leading "+", at most `max`.
Result<uint64_t> parse_count(std::string_view name, std::string_view text, uint64_t max) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  auto invalid = [&](const char* why) {
    return MdxError::parser("invalid " + std::string(name) + " `" + text::utf8_excerpt(text) + "`: " +
                            why);
  };
  if (digits.empty()) return Err(invalid("not an unsigned decimal number"));
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return Err(invalid("not an unsigned decimal number"));
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (max - digit) / 10) return Err(invalid("number too large"));
    value = value * 10 + digit;
  }
  return value;
}

// Reads a unit's header, skips its data region and parses its descriptor frame.
struct UnitRead {
  UnitHeader header;
  uint64_t data_offset = 0;  // absolute position of the data region
  uint64_t end = 0;          // absolute position after the descriptor
  UnitDescriptor descriptor;
};

Result<UnitRead> read_unit(BufferedFileReader& file, const DbInfo& info, UnitKind kind) {
  const int k = static_cast<int>(kind);
  UnitRead unit;
  MDX_ASSIGN_OR_RETURN(unit.header, read_unit_header(file, FilePart{kUnitHeaders[k]}));
  unit.data_offset = file.position();
  // The data region is skipped, not read: a file cut inside it is refused here.
  MDX_TRY(check_within_file(file, unit.data_offset, unit.header.data_size, FilePart{kUnitData[k]}));
  MDX_ASSIGN_OR_RETURN(uint64_t descriptor_offset,
                       offset_after(unit.data_offset, unit.header.data_size));
  MDX_TRY(file.seek(descriptor_offset));
  MDX_ASSIGN_OR_RETURN(std::string text, read_framed_block(file, info, FilePart{kUnitDescriptors[k]}));
  MDX_ASSIGN_OR_RETURN(unit.descriptor, parse_unit_descriptor(text, kind));
  unit.end = file.position();
  return unit;
}

// The one frame of an index unit's data region, read at the data offset; the reader is left
// after the unit's descriptor.
Result<std::string> read_index_frame(BufferedFileReader& file, const DbInfo& info,
                                     const UnitRead& unit, UnitKind kind) {
  MDX_TRY(file.seek(unit.data_offset));
  MDX_ASSIGN_OR_RETURN(std::string index,
                       read_framed_block(file, info, FilePart{kUnitData[static_cast<int>(kind)]}));
  MDX_TRY(file.seek(unit.end));
  return index;
}

}  // namespace

Result<UnitHeader> read_unit_header(BufferedFileReader& reader, const FilePart& part) {
  MDX_ASSIGN_OR_RETURN(const std::string bytes, read_exact_bytes(reader, UnitHeader::kSize, part));
  UnitHeader header;
  header.unit_type = static_cast<uint8_t>(bytes[0]);
  if (header.unit_type < 1 || header.unit_type > 4) {
    return Err(MdxError::invalid_parameter("Invalid unit type:" +
                                           std::to_string(header.unit_type)));
  }
  for (size_t i = 0; i < header.reserved.size(); ++i) {
    header.reserved[i] = static_cast<uint8_t>(bytes[1 + i]);
  }
  header.unused = load_be64(bytes.data() + 4);
  header.item_count = load_be32(bytes.data() + 12);
  header.data_size = load_be64(bytes.data() + 16);
  return header;
}

Result<UnitDescriptor> parse_unit_descriptor(std::string_view bytes, UnitKind kind) {
  if (bytes.size() >= 2 && bytes.back() == '\0') bytes.remove_suffix(1);
  if (std::optional<std::string> bad = text::utf8_error_text(bytes)) {
    return Err(MdxError::invalid_data_format("Invalid UTF-8 (String): " + *bad));
  }
  MDX_ASSIGN_OR_RETURN(const RootAttributes root, read_root_attributes(bytes));

  const char* count_name = kind == UnitKind::kKeyData         ? "keyCount"
                           : kind == UnitKind::kKeyBlockIndex ? "blockCount"
                                                              : "recordCount";
  const uint64_t count_max = kind == UnitKind::kKeyBlockIndex
                                 ? std::numeric_limits<uint32_t>::max()
                                 : std::numeric_limits<uint64_t>::max();
  UnitDescriptor descriptor;
  MDX_ASSIGN_OR_RETURN(const std::string* count, required_attribute(root, kind, count_name));
  MDX_ASSIGN_OR_RETURN(descriptor.count, parse_count(count_name, *count, count_max));
  MDX_ASSIGN_OR_RETURN(const std::string* encoding, required_attribute(root, kind, "encoding"));
  descriptor.encoding = *encoding;
  if (kind == UnitKind::kKeyData || kind == UnitKind::kKeyBlockIndex) {
    if (const std::string* locale = find_attribute(root, "locale")) descriptor.locale = *locale;
  }
  return descriptor;
}

Result<ZdbReader> ZdbReader::open_v3(BufferedFileReader file, DbInfo db_info) {
  // RecordData: the record blocks. Its item count is the number of record blocks.
  MDX_ASSIGN_OR_RETURN(const UnitRead record_data,
                       read_unit(file, db_info, UnitKind::kRecordData));
  const uint64_t record_blocks_offset = record_data.data_offset;

  // RecordIndex: one frame holding the record-block index.
  MDX_ASSIGN_OR_RETURN(const UnitRead record_index_unit,
                       read_unit(file, db_info, UnitKind::kRecordIndex));
  MDX_ASSIGN_OR_RETURN(const std::string record_index,
                       read_index_frame(file, db_info, record_index_unit, UnitKind::kRecordIndex));
  MDX_ASSIGN_OR_RETURN(
      ContentBlockIndexUnit content_index,
      ContentBlockIndexUnit::decode(record_index, db_info, record_data.header.item_count));

  MDX_TRY(record_blocks_within_file(file, record_blocks_offset, content_index.blocks()));

  // From here on every part shares the completed DbInfo.
  db_info.record_data_size = content_index.total_decompressed_size();
  auto info = std::make_shared<const DbInfo>(std::move(db_info));

  // KeyData: the key blocks.
  MDX_ASSIGN_OR_RETURN(const UnitRead key_data, read_unit(file, *info, UnitKind::kKeyData));
  const uint64_t key_blocks_offset = key_data.data_offset;

  // KeyBlockIndex: one frame holding the key-block index of blockCount records.
  MDX_ASSIGN_OR_RETURN(const UnitRead key_index_unit,
                       read_unit(file, *info, UnitKind::kKeyBlockIndex));
  MDX_ASSIGN_OR_RETURN(const std::string key_index_bytes,
                       read_index_frame(file, *info, key_index_unit, UnitKind::kKeyBlockIndex));
  MDX_ASSIGN_OR_RETURN(KeyBlockIndexUnit::Decoded key_index,
                       KeyBlockIndexUnit::decode(
                           key_index_bytes, *info,
                           static_cast<uint32_t>(key_index_unit.descriptor.count)));

  MDX_TRY(key_blocks_within_file(file, key_blocks_offset, key_index.blocks));

  // The summed entry count is at most the largest int64, so equal counts fit an entry count.
  const uint64_t record_count = record_data.descriptor.count;
  const uint64_t key_count = key_data.descriptor.count;
  if (record_count != key_count || key_count != static_cast<uint64_t>(key_index.entry_count)) {
    return Err(MdxError::invalid_data_format("Record count mismatch"));
  }
  const int64_t entry_count = key_index.entry_count;

  KeyBlockIndexUnit key_block_index(std::move(key_index.blocks), info, entry_count,
                                    key_data.header.data_size);
  KeyUnit key_unit(key_blocks_offset, KeyMatcher(info));
  return ZdbReader(std::move(info), std::move(file), std::move(key_block_index),
                   std::move(key_unit), std::move(content_index), record_blocks_offset,
                   entry_count);
}

}  // namespace mdx

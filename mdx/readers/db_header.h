// Reading the header of a dictionary database file (.mdx or .mdd) into the records all parts of
// an open database share (mdx/storage/db_info.h).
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
// Thread safety: the functions are pure except read_db_info, which reads from the caller's
// reader.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mdx/utils/error.h"
#include "mdx/storage/db_info.h"
#include "mdx/utils/result.h"

namespace mdx {

class BufferedFileReader;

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

// The dictionary information: the header of one dictionary as an HTML fragment for the
// information dialog of the main page (file path, title, description, technical parameters
// and every header attribute), or, when the dictionary cannot be opened, the path and why.
//
// The description is the dictionary author's HTML. It is shown in an iframe whose srcdoc holds
// it escaped, with an empty sandbox attribute: its document runs no script and has an origin
// of its own, so it cannot reach the main page.
//
// The information is built here; the command (app/commands/dict_info_command.h) shows it.
//
// Thread safety: read_dict_info opens the dictionary through the calling thread's reader
// cache, which must not be in use. The other functions are pure or only ask the file system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dict/header_attributes.h"
#include "mdx/readers/db_header.h"

namespace quillory {

// Companion resource files are counted as "<stem>.<n>.mdd" up to this number.
inline constexpr int kMaxNumberedResourceFiles = 63;
// Longer attribute values are cut to this many characters and "...".
inline constexpr size_t kMaxShownAttributeChars = 300;

enum class TitleSource { kHeader, kFilename };

// The values the information shows; an empty text (or a count of 0) is left out.
struct DictInfo {
  std::string path;  // the absolute path of the dictionary
  std::string title;
  TitleSource title_source = TitleSource::kFilename;
  std::string description;  // HTML, shown in the sandboxed frame
  std::string version;
  std::string encoding;
  std::string encrypted;
  std::string creation_date;
  uint64_t entry_count = 0;
  size_t mdd_file_count = 0;
  // When a resource file cannot be read, the dictionary uses none of them: their file names, and
  // which one failed and why.
  std::vector<std::string> unused_mdd_files;
  std::string unused_mdd_reason;
  std::vector<HeaderAttribute> attributes;  // in header order
  std::optional<std::string> open_error;    // set when the dictionary could not be opened
};

// Appends path to files and returns true when the file system has metadata for it (links
// followed); false otherwise.
bool push_existing_file(std::vector<std::string>& files, const std::string& path);

// The resource files beside the dictionary at path with that file stem: "<stem>.mdd", then
// "<stem>.1.mdd", "<stem>.2.mdd", ... up to the first missing one and at most
// kMaxNumberedResourceFiles of them (a missing "<stem>.mdd" does not end the series). None
// for an empty stem.
std::vector<std::string> companion_resource_files(std::string_view path, std::string_view stem);

// "V1", "V2" or "V3".
std::string format_engine_version(mdx::EngineVersion version);

// The decimal digits with a ',' between groups of three from the right: 1234567 -> "1,234,567".
std::string group_thousands(uint64_t n);

// Fills the header's values of info: the attribute list of the header text, then each value
// from the first attribute of its name (ASCII case ignored, the value trimmed) or, where there
// is one, the parsed header's fallback. The title is the parsed header's (trimmed, references
// decoded) unless it is empty, contains "No HTML code allowed", is "title" in any ASCII case or
// is the file stem itself; then the stem stands in for it.
void fill_header_values(DictInfo& info, std::string_view header_text, const mdx::DbHeader& header,
                        std::string_view stem);

// Opens the dictionary at an absolute path on the calling thread's reader cache and reads its
// information; on failure, the path, the resource-file count and open_error.
DictInfo read_dict_info(const std::string& path);

// The information as the dialog's HTML fragment; every text from the dictionary is escaped.
std::string render_dict_info_html(const DictInfo& info);

}  // namespace quillory

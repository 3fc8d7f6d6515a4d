// PageAssetTable: the page files built into the program. Each entry is keyed by the file's path
// from the page root with a leading slash ("/index.html") and holds the file's bytes as one
// Brotli stream (22-bit window, compressed by the build from pages/, and from the main page's
// app.js and style.css that the build joins, shell_config/joined_page_files.h); a file is
// decompressed each time it is read. The shell serves the table on its page scheme and the mdx scheme's
// /static/ route serves the same bytes, so the program carries one copy of each file.
//
// Thread safety: a table is immutable after construction; read() may be called from any
// thread at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell_config/embedded_file.h"

namespace quillory {

class PageAssetTable {
 public:
  PageAssetTable() = default;
  explicit PageAssetTable(std::vector<EmbeddedFile> files) : files_(std::move(files)) {}

  // The entry of the key, compared exactly, or null.
  const EmbeddedFile* find(std::string_view key) const;

  // The plain bytes of the key's file; none for an unknown key or a stream that does not
  // decompress to its recorded size.
  std::optional<std::string> read(std::string_view key) const;

  const std::vector<EmbeddedFile>& files() const { return files_; }

 private:
  std::vector<EmbeddedFile> files_;
};

// The bytes of one Brotli stream that decompresses to exactly plain_size bytes, else none.
std::optional<std::string> brotli_decompress(std::string_view stream, size_t plain_size);

// The program's table: every page file of pages/, and app.js and style.css.
const PageAssetTable& embedded_page_assets();

}  // namespace quillory

// MdxReader: one open dictionary, the object the application holds for it. It owns the
// dictionary database (the .mdx file), the chain of its resource files (MddReader), the compact
// stylesheet of its header and the full-text index beside it, and turns an entry's record into
// the HTML an entry page shows.
//
// Opening reads the headers and indexes of every file; blocks are read on demand. The resource
// chain and the full-text index are optional: when either fails to open, the dictionary opens
// without it and a diagnostic says why (mdx/utils/diagnostics.h). Nothing retries later.
//
// Thread safety: an MdxReader and everything in it is used by one thread at a time; it may be
// handed to another thread between uses. Opening emits its diagnostics on the opening thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mdx/utils/error.h"
#include "mdx/readers/db_header.h"
#include "mdx/readers/fts_index.h"
#include "mdx/readers/mdd_reader.h"
#include "mdx/readers/zdb_reader.h"
#include "mdx/utils/compact_stylesheet.h"
#include "mdx/utils/icu_wrapper.h"
#include "mdx/utils/io_utils.h"
#include "mdx/utils/result.h"
#include "mdx/utils/url_utils.h"

namespace mdx {

// A resource file that could not be opened, and so left its dictionary without resources.
struct UnreadableResourceFile {
  std::string path;
  MdxError error;
};

// The diagnostic target of MdxReader::open (mdx/utils/diagnostics.h).
inline constexpr std::string_view kMdxReaderDiagnosticTarget = "mdx::readers::mdx_reader";

class MdxReader {
 public:
  // Opens the dictionary at a file URL: the database, then the resource chain beside it
  // (stem.mdd, stem.1.mdd ... stem.99.mdd), the stylesheet of its header and the full-text index
  // stem.idx. Failures of the file, its header and indexes, the file stem and the stylesheet fail
  // the open; a failing resource chain or index is left out with a warning or info diagnostic.
  static Result<std::unique_ptr<MdxReader>> open(const Url& url);

  MdxReader(const MdxReader&) = delete;
  MdxReader& operator=(const MdxReader&) = delete;

  ZdbReader& db() { return db_; }
  const ZdbReader& db() const { return db_; }
  // The resource chain; null when it failed to open (an empty chain is still a chain).
  MddReader* mdd() { return mdd_ ? &*mdd_ : nullptr; }
  // The full-text index; null when none could be opened.
  const FtsIndex* fts_index() const { return fts_index_ ? &*fts_index_ : nullptr; }
  // The header's stylesheet; null when it defines no style.
  const CompactStylesheet* stylesheet() const { return stylesheet_ ? &*stylesheet_ : nullptr; }

  // The files opened: the dictionary's, then every resource file of the chain that was tried
  // (the one that failed too), each with what the file system held of it then.
  const std::vector<OpenedFile>& files() const { return files_; }
  // Whether the paths still name those files, unchanged (one stat each).
  bool files_unchanged() const { return mdx::files_unchanged(files_); }
  // The resource file that failed, when the chain could not be opened.
  const std::optional<UnreadableResourceFile>& unreadable_resource_file() const { return unreadable_; }

  const Url& url() const { return url_; }
  // The dictionary's file name without its last extension.
  const std::string& file_stem() const { return file_stem_; }

  int64_t entry_count() const { return db_.entry_count(); }
  // The whole decoded header text and the engine that wrote the dictionary.
  const std::string& header_text() const { return db_.info().header_text; }
  EngineVersion engine_version() const { return db_.info().header.engine_version; }

  // The database's look-ups (ZdbReader::find, entry_by_index, list_entries).
  Result<std::optional<KeyEntry>> find(std::string_view key, bool prefix, bool trim_retry,
                                       bool exact) {
    return db_.find(key, prefix, trim_retry, exact);
  }
  Result<KeyEntry> entry_by_index(int64_t entry_no) { return db_.entry_by_index(entry_no); }
  Result<std::vector<KeyEntry>> list_entries(int64_t start, int64_t count) {
    return db_.list_entries(start, count);
  }

  // The entry's HTML by the header's content type: html records as they are (stylesheet
  // applied), text records stylesheet-expanded and then escaped by text_to_html. Binary content
  // fails with InvalidDataFormat "Db content type is not supported". Links are followed.
  Result<std::string> entry_html(const KeyEntry& entry);

  // The entry's record text with links followed, expanded by the stylesheet when apply_stylesheet
  // is on and the dictionary has one.
  Result<std::string> read_styled_text(const KeyEntry& entry, bool apply_stylesheet);

  // Empties the block caches of the database, then of every resource file in chain order.
  void clear_caches();

  // About how many bytes of memory the reader holds beside its block caches (the indexes of the
  // database and of every resource file: ZdbReader::held_bytes).
  size_t held_bytes();

 private:
  MdxReader(ZdbReader db, std::string file_stem, Url url,
            std::optional<CompactStylesheet> stylesheet, std::optional<MddReader> mdd,
            std::optional<FtsIndex> fts_index);

  ZdbReader db_;
  std::string file_stem_;
  Url url_;
  std::optional<CompactStylesheet> stylesheet_;
  std::optional<MddReader> mdd_;
  std::optional<FtsIndex> fts_index_;
  std::vector<OpenedFile> files_;
  std::optional<UnreadableResourceFile> unreadable_;
};

// Appends `text` to `out` as HTML: the double quote, ampersand, less-than and greater-than signs
// become character references, a line feed and the two characters backslash-n become "<br>";
// everything else (carriage returns, apostrophes, a lone backslash) is copied.
void text_to_html(std::string_view text, std::string& out);

}  // namespace mdx

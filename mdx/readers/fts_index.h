// The full-text index that may sit beside a dictionary as stem.idx: a Lucene++ index folder, or a
// zip archive packing the same files with stored entries (read through ZipDirectory). The index is
// only opened and held; nothing queries it. Lucene++ stays behind this header: callers see no
// engine types and no engine exceptions.
//
// Thread safety: open_fts_index may run on any thread. An FtsIndex is a read-only handle that may
// be shared between threads; moving or destroying it needs exclusive access.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "mdx/utils/error.h"
#include "mdx/utils/result.h"
#include "mdx/utils/url_utils.h"

namespace mdx {

class FtsIndex {
 public:
  struct Impl;  // the engine's open index reader
  explicit FtsIndex(std::unique_ptr<Impl> impl);
  FtsIndex(FtsIndex&&) noexcept;
  FtsIndex& operator=(FtsIndex&&) noexcept;
  ~FtsIndex();

  // Number of live documents, as the engine counts them.
  Result<int64_t> document_count() const;

 private:
  std::unique_ptr<Impl> impl_;
};

// Opens the index at the file URL of stem.idx. Fails with
// - InvalidParameter "Invalid FTS index URL path": not a file URL of an absolute local path;
// - General "FTS index not found. Checked for: {path}": nothing at the path;
// - General "Failed to open packed FTS index: {engine's error}": a file that does not open as a
//   zip-packed index (not a zip, deflated entries, missing index files...);
// - General "Failed to open FTS index directory: {engine's error}": a folder that does not open
//   as an index.
Result<FtsIndex> open_fts_index(const Url& url);
// The same for the URL as text; a text that does not parse as a URL is an invalid path.
Result<FtsIndex> open_fts_index(std::string_view url);

}  // namespace mdx

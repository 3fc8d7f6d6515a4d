// ZipArchive: the stored (uncompressed) entries of one zip archive, read in place. The archive's
// central directory (ZIP64 included) is read once, on first use, into an entry cache shared by
// all copies of the archive; entry data is then read by offset, each read through a file handle
// of its own. Deflated, encrypted and folder entries are left out.
//
// The full-text engine sees an archive through ZipDirectory (mdx/storage/zip_directory.h); this
// header knows nothing of the engine.
//
// Thread safety: ZipArchive and ZipFileHandle may be used from any number of threads at once.
// The entry cache is guarded by one mutex, held while the cache loads and during one lookup, never
// across a read of entry data. ZipFileHandle is immutable.
#pragma once

#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mdx/utils/error.h"
#include "mdx/utils/result.h"

namespace mdx {

// An input/output failure of the storage, with the file it concerns.
enum class DirectoryErrorKind : uint8_t { kNotFound, kUnsupported, kInvalidInput, kUnexpectedEof, kOther };

struct DirectoryError {
  DirectoryErrorKind kind = DirectoryErrorKind::kOther;
  std::string message;
  std::string path;  // the path asked for; empty when the message says it all

  // The system's error for an errno value: kNotFound for ENOENT, else kOther.
  static DirectoryError from_errno(int errnum, std::string path = {});

  // The message, followed by " (path: {})" when a path is carried.
  std::string describe() const;
  bool operator==(const DirectoryError&) const = default;
};

template <typename T>
using DirectoryResult = Result<T, DirectoryError>;

// Bytes read from an entry, shareable without copying.
using SharedBytes = std::shared_ptr<const std::string>;

// Where one stored entry's data lies in the archive.
struct ZipEntryInfo {
  uint64_t offset = 0;  // file position of the first data byte, after the local header
  uint64_t size = 0;    // uncompressed (= stored) size

  std::string debug_string() const;  // "ZipEntryInfo { offset: 1, size: 2 }"
  bool operator==(const ZipEntryInfo&) const = default;
};

// One entry of the archive as the engine reads it. Holds no open file: each read opens the
// archive anew, so reads share no file position and may run concurrently.
class ZipFileHandle {
 public:
  ZipFileHandle(std::string zip_path, ZipEntryInfo entry_info)
      : zip_path_(std::move(zip_path)), entry_info_(entry_info) {}

  const std::string& zip_path() const { return zip_path_; }
  const ZipEntryInfo& entry_info() const { return entry_info_; }

  uint64_t len() const { return entry_info_.size; }
  bool is_empty() const { return entry_info_.size == 0; }
  std::string debug_string() const;

  // Bytes [start, end) of the entry. Fails with kInvalidInput "Range exceeds file size" when end
  // is beyond the entry or start beyond end, and with the system's error when the archive cannot
  // be opened or read (a short read is kUnexpectedEof).
  DirectoryResult<SharedBytes> read_range(uint64_t start, uint64_t end) const;

  // Not supported: the returned future holds the error "Async read is not supported.".
  std::future<DirectoryResult<SharedBytes>> read_range_async(uint64_t start, uint64_t end) const;

 private:
  std::string zip_path_;
  ZipEntryInfo entry_info_;
};

class ZipArchive {
 public:
  // Entry name (bytes, as the archive gives it) to its place in the archive.
  using EntryMap = std::map<std::string, ZipEntryInfo>;

  // An archive over `zip_path` with an empty entry cache of its own. Reads nothing yet. Copies
  // share the entry cache.
  explicit ZipArchive(std::string zip_path);

  const std::string& zip_path() const { return zip_path_; }

  // The handle of the entry that `path` names (backslashes read as slashes). Fails with kNotFound
  // and the text of the MdxError (General "Entry not found in zip: {}", or the archive's
  // "Failed to open zip: {}" / "Failed to read zip: {}"), carrying `path`.
  DirectoryResult<std::shared_ptr<const ZipFileHandle>> file_handle(std::string_view path) const;
  // Whether the archive holds a stored entry `path`; false also when the archive cannot be read.
  bool file_exists(std::string_view path) const;
  // The entry's bytes, or file_handle's error; a read failure carries `path`.
  DirectoryResult<SharedBytes> read_whole_file(std::string_view path) const;
  // The names of all stored entries, in byte order, or why the archive cannot be read.
  Result<std::vector<std::string>> entry_names() const;

  // The entry cache as debug text: None before it is loaded, else "Some({...})" of every entry.
  std::string entry_cache_debug_string() const;

 private:
  struct EntryCache {
    std::mutex mutex;
    std::optional<EntryMap> entries;  // empty until first loaded without failure
  };

  // Fills the cache from the archive's central directory unless it is filled already. Must be
  // called with cache_->mutex held. A failure leaves the cache unfilled.
  Result<void> load_entry_cache_locked() const;

  std::string zip_path_;
  std::shared_ptr<EntryCache> cache_;
};

// The name an engine path is looked up under: valid UTF-8 (invalid bytes replaced), every
// backslash turned into a slash.
std::string zip_lookup_name(std::string_view path);

// A text as debug output shows it: double-quoted, with quotes, backslashes and control bytes
// escaped.
std::string debug_quoted(std::string_view text);

}  // namespace mdx

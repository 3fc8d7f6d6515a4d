// ZipDirectory: a read-only Lucene++ Directory over the stored (uncompressed) entries of one zip
// archive, so a packed full-text index (stem.idx as a zip file) opens in place. The archive's
// central directory is read once, on first use, into an entry cache shared by all copies of the
// directory; entry data is then read by offset, each read through a file handle of its own.
// Deflated, encrypted and folder entries are left out, so the engine does not see them.
//
// The operations with our own names return errors as values (DirectoryError); the Lucene::Directory
// overrides call them and turn their errors into Lucene++ exceptions, which is how the engine
// expects its storage to fail. Nothing is ever written: every write refuses.
//
// Thread safety: ZipDirectory and ZipFileHandle may be used from any number of threads at once.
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

#include <lucene++/Lucene.h>
#include <lucene++/Directory.h>
#include <lucene++/HashSet.h>

#include "mdx/error.h"
#include "mdx/utils/result.h"

namespace mdx {

// An input/output failure of the storage, with the file it concerns.
enum class DirectoryErrorKind : uint8_t { kNotFound, kUnsupported, kInvalidInput, kUnexpectedEof, kOther };

struct DirectoryError {
  DirectoryErrorKind kind = DirectoryErrorKind::kOther;
  std::string message;
  std::string path;  // the path asked for; empty when the message says it all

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

class ZipDirectory;
using ZipDirectoryPtr = boost::shared_ptr<ZipDirectory>;

class ZipDirectory : public Lucene::Directory {
 public:
  // Entry name (bytes, as the archive gives it) to its place in the archive.
  using EntryMap = std::map<std::string, ZipEntryInfo>;

  // Read buffer of the engine's inputs. Every buffer refill is one read with its own file handle,
  // so the buffer is larger than the engine's default.
  static constexpr int32_t kReadBufferSize = 64 * 1024;

  // Builds a directory over `zip_path` with an empty entry cache. Reads nothing yet.
  static ZipDirectoryPtr create(std::string zip_path);

  explicit ZipDirectory(std::string zip_path);
  ~ZipDirectory() override;

  Lucene::String getClassName() override { return L"ZipDirectory"; }

  const std::string& zip_path() const { return zip_path_; }

  // A new directory with the same archive path and the same shared entry cache.
  ZipDirectoryPtr clone_boxed() const;
  // "ZipDirectory { zip_path: "...", entry_cache: ... }"
  std::string debug_string() const;

  // The handle of the entry that `path` names (backslashes read as slashes). Fails with kNotFound
  // and the text of the MdxError (General "Entry not found in zip: {}", or the archive's
  // "Failed to open zip: {}" / "Failed to read zip: {}"), carrying `path`.
  DirectoryResult<std::shared_ptr<const ZipFileHandle>> file_handle(std::string_view path) const;
  // An engine input over the whole entry, or file_handle's error.
  DirectoryResult<Lucene::IndexInputPtr> open_for_reading(std::string_view path,
                                                          int32_t buffer_size = kReadBufferSize) const;
  // Refuses: kUnsupported "ZipDirectory is read-only", carrying `path`.
  DirectoryResult<void> delete_file(std::string_view path) const;
  // Whether the archive holds a stored entry `path`; false also when the archive cannot be read.
  bool file_exists(std::string_view path) const;
  // Refuses: kUnsupported "ZipDirectory is read-only", carrying `path`.
  DirectoryResult<void> open_for_writing(std::string_view path) const;
  // The entry's bytes, or file_handle's error; a read failure carries `path`.
  DirectoryResult<SharedBytes> read_whole_file(std::string_view path) const;
  // Refuses: kUnsupported "ZipDirectory is read-only: {path}".
  DirectoryResult<void> write_whole_file(std::string_view path, std::string_view data) const;
  // Nothing to flush.
  DirectoryResult<void> sync() const { return {}; }
  // A lock that holds nothing; no lock file is made.
  Lucene::LockPtr acquire_lock(std::string_view name);

  // Lucene::Directory. Failures are thrown as Lucene++ exceptions (FileNotFoundException for an
  // entry that is not there, IOException otherwise).
  Lucene::HashSet<Lucene::String> listAll() override;
  bool fileExists(const Lucene::String& name) override;
  uint64_t fileModified(const Lucene::String& name) override;  // the archive's time, in ms
  void touchFile(const Lucene::String& name) override;
  void deleteFile(const Lucene::String& name) override;
  int64_t fileLength(const Lucene::String& name) override;
  Lucene::IndexOutputPtr createOutput(const Lucene::String& name) override;
  Lucene::IndexInputPtr openInput(const Lucene::String& name) override;
  Lucene::IndexInputPtr openInput(const Lucene::String& name, int32_t buffer_size) override;
  void sync(const Lucene::String& name) override;
  Lucene::LockPtr makeLock(const Lucene::String& name) override;
  void close() override;
  Lucene::String toString() override;

 private:
  struct EntryCache {
    std::mutex mutex;
    std::optional<EntryMap> entries;  // empty until first loaded without failure
  };

  ZipDirectory(std::string zip_path, std::shared_ptr<EntryCache> cache);

  // Fills the cache from the archive's central directory unless it is filled already. Must be
  // called with cache_->mutex held. A failure leaves the cache unfilled.
  Result<void> load_entry_cache_locked() const;

  std::string zip_path_;
  std::shared_ptr<EntryCache> cache_;
};

// Conversions between our UTF-8 texts and the engine's wide strings; code units that are not
// valid on the other side become U+FFFD.
std::string from_lucene_string(const Lucene::String& s);
Lucene::String to_lucene_string(std::string_view utf8);

// The name an engine path is looked up under: valid UTF-8 (invalid bytes replaced), every
// backslash turned into a slash.
std::string zip_lookup_name(std::string_view path);

}  // namespace mdx

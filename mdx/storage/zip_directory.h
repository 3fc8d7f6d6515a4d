// ZipDirectory: a read-only Lucene++ Directory over the stored entries of one zip archive
// (ZipArchive, mdx/storage/zip_archive.h), so a packed full-text index (stem.idx as a zip file)
// opens in place. Copies of the directory share the archive's entry cache. Deflated, encrypted
// and folder entries are left out, so the engine does not see them.
//
// The operations with our own names return errors as values (DirectoryError); the Lucene::Directory
// overrides call them and turn their errors into Lucene++ exceptions, which is how the engine
// expects its storage to fail. Nothing is ever written: every write refuses.
//
// Thread safety: ZipDirectory may be used from any number of threads at once, as ZipArchive.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <lucene++/Lucene.h>
#include <lucene++/Directory.h>
#include <lucene++/HashSet.h>

#include "mdx/utils/error.h"
#include "mdx/storage/zip_archive.h"
#include "mdx/utils/result.h"

namespace mdx {

class ZipDirectory;
using ZipDirectoryPtr = boost::shared_ptr<ZipDirectory>;

class ZipDirectory : public Lucene::Directory {
 public:
  // Read buffer of the engine's inputs. Every buffer refill is one read with its own file handle,
  // so the buffer is larger than the engine's default.
  static constexpr int32_t kReadBufferSize = 64 * 1024;

  // Builds a directory over `zip_path` with an empty entry cache. Reads nothing yet.
  static ZipDirectoryPtr create(std::string zip_path);

  explicit ZipDirectory(std::string zip_path);
  ~ZipDirectory() override;

  Lucene::String getClassName() override { return L"ZipDirectory"; }

  const std::string& zip_path() const { return archive_.zip_path(); }

  // A new directory with the same archive path and the same shared entry cache.
  ZipDirectoryPtr clone_boxed() const;
  // "ZipDirectory { zip_path: "...", entry_cache: ... }"
  std::string debug_string() const;

  // ZipArchive::file_handle.
  DirectoryResult<std::shared_ptr<const ZipFileHandle>> file_handle(std::string_view path) const {
    return archive_.file_handle(path);
  }
  // An engine input over the whole entry, or file_handle's error.
  DirectoryResult<Lucene::IndexInputPtr> open_for_reading(std::string_view path,
                                                          int32_t buffer_size = kReadBufferSize) const;
  // Refuses: kUnsupported "ZipDirectory is read-only", carrying `path`.
  DirectoryResult<void> delete_file(std::string_view path) const;
  // ZipArchive::file_exists.
  bool file_exists(std::string_view path) const { return archive_.file_exists(path); }
  // Refuses: kUnsupported "ZipDirectory is read-only", carrying `path`.
  DirectoryResult<void> open_for_writing(std::string_view path) const;
  // ZipArchive::read_whole_file.
  DirectoryResult<SharedBytes> read_whole_file(std::string_view path) const {
    return archive_.read_whole_file(path);
  }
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
  explicit ZipDirectory(ZipArchive archive);

  ZipArchive archive_;
};

// Conversions between our UTF-8 texts and the engine's wide strings; code units that are not
// valid on the other side become U+FFFD.
std::string from_lucene_string(const Lucene::String& s);
Lucene::String to_lucene_string(std::string_view utf8);

}  // namespace mdx

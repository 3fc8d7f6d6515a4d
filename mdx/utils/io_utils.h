// Reading dictionary files: a buffered file reader and exact reads from it, and the names in a
// folder.
//
// Thread safety: a BufferedFileReader belongs to the one database object that opened it and is
// used by one thread at a time; it is movable, not copyable. read_exact_bytes is a plain
// function; list_folder_names may be called from any thread (its kept listings are locked).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mdx/utils/error.h"
#include "mdx/utils/result.h"
#include "platform/os/files.h"

namespace mdx {

class Url;

// A file opened for reading behind a read buffer of kBufferSize bytes. The file's size is taken
// once when it is opened; `remaining()` is what lies between the position and that size, so
// sizes read from the file can be checked before anything is allocated for them.
class BufferedFileReader {
 public:
  static constexpr size_t kBufferSize = 8192;

  // Opens path for reading. Failures are Io with the platform's error.
  static Result<BufferedFileReader> open(const std::string& path);

  BufferedFileReader(BufferedFileReader&& other) noexcept;
  BufferedFileReader& operator=(BufferedFileReader&& other) noexcept;
  BufferedFileReader(const BufferedFileReader&) = delete;
  BufferedFileReader& operator=(const BufferedFileReader&) = delete;

  // Reads up to n bytes into dst, from the buffer first, then from the file. Returns the
  // number read: fewer than n only at the end of the file (0 there). Io on a platform error.
  Result<size_t> read(char* dst, size_t n);
  // Reads exactly n bytes into dst; Io "failed to fill whole buffer" at the end of the file.
  // On failure the contents of dst and the position are unspecified.
  Result<void> read_exact(char* dst, size_t n);
  // Moves the read position to an absolute offset (beyond the end is allowed; reads there
  // meet the end of the file). Keeps the buffer when the offset lies inside it.
  Result<void> seek(uint64_t offset);

  // The path it was opened with, and the status of the file opened (taken when it was opened).
  const std::string& path() const { return path_; }
  const quillory::os::FileStatus& status() const { return file_.status(); }

  uint64_t position() const { return pos_; }
  uint64_t file_size() const { return file_size_; }
  // What the file system held of the file when it was opened.
  const quillory::os::FileStatus& file_status() const { return file_.status(); }
  uint64_t remaining() const { return pos_ < file_size_ ? file_size_ - pos_ : 0; }

 private:
  BufferedFileReader(quillory::os::InputFile file, uint64_t file_size);
  // One read of up to n bytes at pos_ (not moving it).
  Result<size_t> read_at_position(char* dst, size_t n);

  quillory::os::InputFile file_;
  std::string path_;
  uint64_t file_size_ = 0;
  uint64_t pos_ = 0;           // logical read position in the file
  uint64_t buf_start_ = 0;     // file offset of buf_[0]
  size_t buf_len_ = 0;         // valid bytes in buf_
  std::unique_ptr<char[]> buf_;
};

// A part of a dictionary file, named in the errors of reads that would run past the end of the
// file: {"the key-block index"} or {"key block", 3, 12} ("key block 3 of 12"). An empty name
// leaves the error without words about the file.
struct FilePart {
  std::string_view name;
  uint64_t number = 0;  // counted from 1; 0 when the part has no number
  uint64_t count = 0;
  std::string describe() const;
};

// Whether `size` bytes at `offset` lie inside the file; when they do not, Io "failed to fill
// whole buffer" saying where the file ends and which part runs past it.
Result<void> check_within_file(const BufferedFileReader& reader, uint64_t offset, uint64_t size,
                               const FilePart& part);

// A file a reader opened, by path, and what the file system held there then.
struct OpenedFile {
  std::string path;
  quillory::os::FileStatus status;
  bool operator==(const OpenedFile&) const = default;
};

// Whether every path still names the file as it was when opened: the same device and inode,
// size and modification time (one stat each). A path that has gone, or now names another file,
// a file cut or written since, answers false.
bool files_unchanged(const std::vector<OpenedFile>& files);

// Opens the file that a file URL names. Fails with InvalidDataFormat "Unsupported scheme: {}"
// for a scheme other than "file", with the errors of url_to_file_path, and with Io when the file
// cannot be opened.
Result<BufferedFileReader> open_url_file(const Url& url);

// A new byte string of exactly n bytes read from the reader. A size larger than what remains of
// the file fails with Io "failed to fill whole buffer" before anything is allocated, naming
// `part` and where the file ends (check_within_file); every other failure is Io as well.
Result<std::string> read_exact_bytes(BufferedFileReader& reader, uint64_t n,
                                     const FilePart& part = {});

// The names in `folder` (entries of every kind) that begin with `prefix`, ASCII letters compared
// without case (a folder on a case-insensitive file system answers to either), read with one
// listing; nullopt when the folder cannot be listed. A folder's listing is kept while the
// folder is unchanged, so asking again about the same folder costs a stat.
std::optional<std::vector<std::string>> list_folder_names(const std::string& folder,
                                                          std::string_view prefix);

}  // namespace mdx

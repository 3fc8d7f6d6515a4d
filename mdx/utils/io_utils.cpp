#include "mdx/utils/io_utils.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>

#include "mdx/utils/url_utils.h"
#include "mdx/utils/utils.h"
#include "platform/os/clock.h"
#include "platform/os/files.h"
#include "platform/os/folder_listing.h"

namespace mdx {

namespace os = ::quillory::os;

Result<BufferedFileReader> BufferedFileReader::open(const std::string& path) {
  // A decoded "%00" would otherwise cut the path short and open another file.
  if (path.find('\0') != std::string::npos)
    return Err(MdxError::io(IoErrorKind::kOther, "file name contained an unexpected NUL byte"));
  os::OsResult<os::InputFile> file = os::InputFile::open(path);
  if (!file) return Err(MdxError::from_errno(file.error().errnum));
  const os::FileStatus& status = file->status();
  // A directory opens on Linux but every read of it fails; say so at once.
  if (status.kind == os::FileKind::kDirectory) return Err(MdxError::from_errno(EISDIR));
  // Other non-regular files (pipes, devices) have no size to check reads against: treat them as
  // empty rather than trusting sizes read from them.
  const uint64_t size = status.kind == os::FileKind::kRegular ? status.size : 0;
  BufferedFileReader reader(std::move(file).value(), size);
  reader.path_ = path;
  return reader;
}

bool files_unchanged(const std::vector<OpenedFile>& files) {
  for (const OpenedFile& file : files) {
    const os::OsResult<os::FileStatus> now = os::file_status(file.path);
    if (!now) {
      if (file.status.kind != os::FileKind::kMissing) return false;
    } else if (*now != file.status) {
      return false;
    }
  }
  return true;
}

BufferedFileReader::BufferedFileReader(os::InputFile file, uint64_t file_size)
    : file_(std::move(file)), file_size_(file_size), buf_(new char[kBufferSize]) {}

BufferedFileReader::BufferedFileReader(BufferedFileReader&& other) noexcept
    : file_(std::move(other.file_)),
      path_(std::move(other.path_)),
      file_size_(other.file_size_),
      pos_(other.pos_),
      buf_start_(other.buf_start_),
      buf_len_(other.buf_len_),
      buf_(std::move(other.buf_)) {
  other.buf_len_ = 0;
}

BufferedFileReader& BufferedFileReader::operator=(BufferedFileReader&& other) noexcept {
  if (this != &other) {
    file_ = std::move(other.file_);
    path_ = std::move(other.path_);
    file_size_ = other.file_size_;
    pos_ = other.pos_;
    buf_start_ = other.buf_start_;
    buf_len_ = other.buf_len_;
    buf_ = std::move(other.buf_);
    other.buf_len_ = 0;
  }
  return *this;
}

Result<size_t> BufferedFileReader::read_at_position(char* dst, size_t n) {
  os::OsResult<size_t> got = file_.read_at(pos_, dst, n);
  if (!got) return Err(MdxError::from_errno(got.error().errnum));
  return *got;
}

Result<size_t> BufferedFileReader::read(char* dst, size_t n) {
  if (!file_.is_open()) return Err(MdxError::from_errno(EBADF));
  size_t done = 0;
  while (done < n) {
    // Serve from the buffer when the position lies inside it.
    if (pos_ >= buf_start_ && pos_ < buf_start_ + buf_len_) {
      size_t off = static_cast<size_t>(pos_ - buf_start_);
      size_t take = std::min(n - done, buf_len_ - off);
      std::memcpy(dst + done, buf_.get() + off, take);
      done += take;
      pos_ += take;
      continue;
    }
    // Large reads bypass the buffer, as a buffered reader does; so does the rest of a read
    // that would not leave half a buffer over for the reads after it (a block of several KiB).
    const bool direct = n - done >= kBufferSize / 2;
    char* to = direct ? dst + done : buf_.get();
    MDX_ASSIGN_OR_RETURN(size_t got, read_at_position(to, direct ? n - done : kBufferSize));
    if (direct) {
      if (got == 0) break;
      done += got;
      pos_ += got;
      buf_len_ = 0;
      continue;
    }
    buf_start_ = pos_;
    buf_len_ = got;
    if (got == 0) break;
  }
  return done;
}

Result<void> BufferedFileReader::read_exact(char* dst, size_t n) {
  size_t done = 0;
  while (done < n) {
    MDX_ASSIGN_OR_RETURN(size_t got, read(dst + done, n - done));
    if (got == 0) return Err(MdxError::unexpected_eof());
    done += got;
  }
  return {};
}

Result<void> BufferedFileReader::seek(uint64_t offset) {
  if (!file_.is_open()) return Err(MdxError::from_errno(EBADF));
  if (offset > static_cast<uint64_t>(INT64_MAX)) return Err(MdxError::from_errno(EINVAL));
  pos_ = offset;  // the buffer stays; read() uses it when the position falls inside it
  return {};
}

Result<BufferedFileReader> open_url_file(const Url& url) {
  if (url.scheme() != "file")
    return Err(MdxError::invalid_data_format("Unsupported scheme: " + url.scheme()));
  MDX_ASSIGN_OR_RETURN(std::string path, url_to_file_path(url));
  // url_to_file_path normalises the still-encoded path; an encoded drive letter ("/%C3%84:/")
  // only shows after decoding, so normalise once more.
  path = normalize_windows_path(path);
  return BufferedFileReader::open(path);
}

std::string FilePart::describe() const {
  std::string text(name);
  if (number != 0) text += " " + std::to_string(number) + " of " + std::to_string(count);
  return text;
}

namespace {

MdxError past_end(const FilePart& part, uint64_t offset, uint64_t size, uint64_t file_end) {
  if (part.name.empty()) return MdxError::unexpected_eof();
  return MdxError::past_end_of_file(part.describe(), offset, size, file_end);
}

}  // namespace

Result<void> check_within_file(const BufferedFileReader& reader, uint64_t offset, uint64_t size,
                               const FilePart& part) {
  const uint64_t file_size = reader.file_size();
  if (offset > file_size || size > file_size - offset) {
    return Err(past_end(part, offset, size, file_size));
  }
  return {};
}

Result<std::string> read_exact_bytes(BufferedFileReader& reader, uint64_t n,
                                     const FilePart& part) {
  // Sizes come from the file: refuse one beyond the end before allocating for it.
  const uint64_t start = reader.position();
  if (n > reader.remaining()) return Err(past_end(part, start, n, reader.file_size()));
  std::string out;
  out.resize(static_cast<size_t>(n));
  Result<void> read = reader.read_exact(out.data(), out.size());
  if (!read.has_value()) {
    // The file was cut while open: it ends where the read stopped.
    if (read.error().is_unexpected_eof()) return Err(past_end(part, start, n, reader.position()));
    return Err(std::move(read).error());
  }
  return out;
}

namespace {

// Listings of whole folders, kept while their folder is unchanged: opening the many
// dictionaries of one folder lists it once, and a stat of the folder tells whether a kept
// listing still stands (adding, removing or renaming an entry changes the folder's time). A
// listing is kept only once the folder's last change lies kSettled behind the moment it was
// taken, so a change within the time stamp's own blur is never taken for none. At most
// kKeptFolders are kept; the one listed longest ago is dropped first.
class FolderNames {
 public:
  static constexpr size_t kKeptFolders = 64;
  static constexpr uint64_t kSettledMilliseconds = 2000;

  std::optional<std::vector<std::string>> names(const std::string& folder, std::string_view prefix) {
    os::OsResult<os::FileStatus> status = os::file_status(folder);
    if (status && status->kind == os::FileKind::kDirectory) {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const Kept& kept : kept_) {
        if (kept.folder == folder && kept.modified == status->modified_milliseconds) {
          return beginning_with(kept.names, prefix);
        }
      }
    }
    const uint64_t now = (os::precise_system_ticks() - os::kUnixEpochTicks) / (os::kTicksPerSecond / 1000);
    os::OsResult<os::FolderListing> listing = os::FolderListing::open(folder);
    if (!listing) return std::nullopt;
    std::vector<std::string> names;
    while (const std::optional<std::string_view> name = listing->next()) names.emplace_back(*name);
    if (status && status->kind == os::FileKind::kDirectory &&
        now > status->modified_milliseconds + kSettledMilliseconds) {
      std::lock_guard<std::mutex> lock(mutex_);
      std::erase_if(kept_, [&](const Kept& kept) { return kept.folder == folder; });
      if (kept_.size() >= kKeptFolders) kept_.pop_front();
      kept_.push_back(Kept{folder, status->modified_milliseconds, std::move(names)});
      return beginning_with(kept_.back().names, prefix);
    }
    return beginning_with(names, prefix);
  }

 private:
  static std::vector<std::string> beginning_with(const std::vector<std::string>& all, std::string_view prefix) {
    std::vector<std::string> names;
    for (const std::string& name : all) {
      if (name.size() >= prefix.size() && ascii_iequals(std::string_view(name).substr(0, prefix.size()), prefix)) {
        names.push_back(name);
      }
    }
    return names;
  }

  struct Kept {
    std::string folder;
    uint64_t modified;
    std::vector<std::string> names;
  };
  std::mutex mutex_;
  std::deque<Kept> kept_;
};

FolderNames& folder_names() {
  static FolderNames* names = new FolderNames;  // used by pool threads until the process ends
  return *names;
}

}  // namespace

std::optional<std::vector<std::string>> list_folder_names(const std::string& folder,
                                                          std::string_view prefix) {
  return folder_names().names(folder, prefix);
}

}  // namespace mdx

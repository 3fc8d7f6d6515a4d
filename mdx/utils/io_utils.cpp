#include "mdx/utils/io_utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "mdx/utils/url_utils.h"
#include "mdx/utils/utils.h"

namespace mdx {

Result<BufferedFileReader> BufferedFileReader::open(const std::string& path) {
  // A decoded "%00" would otherwise cut the path short and open another file.
  if (path.find('\0') != std::string::npos)
    return Err(MdxError::io(IoErrorKind::kOther, "file name contained an unexpected NUL byte"));
  int fd;
  // O_NONBLOCK: opening a named pipe would otherwise wait for a writer. It changes nothing for
  // regular files.
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Err(MdxError::from_errno(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return Err(MdxError::from_errno(e));
  }
  // A directory opens on Linux but every read of it fails; say so at once.
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Err(MdxError::from_errno(EISDIR));
  }
  // Other non-regular files (pipes, devices) have no size to check reads against: treat them as
  // empty rather than trusting sizes read from them.
  uint64_t size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  return BufferedFileReader(fd, size);
}

BufferedFileReader::BufferedFileReader(int fd, uint64_t file_size)
    : fd_(fd), file_size_(file_size), buf_(new char[kBufferSize]) {}

BufferedFileReader::BufferedFileReader(BufferedFileReader&& other) noexcept
    : fd_(other.fd_),
      file_size_(other.file_size_),
      pos_(other.pos_),
      buf_start_(other.buf_start_),
      buf_len_(other.buf_len_),
      fd_pos_(other.fd_pos_),
      unseekable_(other.unseekable_),
      buf_(std::move(other.buf_)) {
  other.fd_ = -1;
  other.buf_len_ = 0;
}

BufferedFileReader& BufferedFileReader::operator=(BufferedFileReader&& other) noexcept {
  if (this != &other) {
    close_fd();
    fd_ = other.fd_;
    file_size_ = other.file_size_;
    pos_ = other.pos_;
    buf_start_ = other.buf_start_;
    buf_len_ = other.buf_len_;
    fd_pos_ = other.fd_pos_;
    unseekable_ = other.unseekable_;
    buf_ = std::move(other.buf_);
    other.fd_ = -1;
    other.buf_len_ = 0;
  }
  return *this;
}

BufferedFileReader::~BufferedFileReader() { close_fd(); }

void BufferedFileReader::close_fd() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

// One read(2) at the descriptor's offset, retried on EINTR.
Result<size_t> read_fd(int fd, char* dst, size_t n) {
  for (;;) {
    ssize_t got = ::read(fd, dst, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return Err(MdxError::from_errno(errno));
  }
}

}  // namespace

Result<size_t> BufferedFileReader::read_at_position(char* dst, size_t n) {
  // pread reads at the position without a seek of its own; a descriptor that cannot seek (a
  // pipe) is read where it stands, as long as nothing moved the position away from it.
  if (!unseekable_) {
    for (;;) {
      ssize_t got = ::pread(fd_, dst, n, static_cast<off_t>(pos_));
      if (got >= 0) return static_cast<size_t>(got);
      if (errno == EINTR) continue;
      if (errno != ESPIPE) return Err(MdxError::from_errno(errno));
      unseekable_ = true;
      break;
    }
  }
  if (fd_pos_ != pos_) {
    if (::lseek(fd_, static_cast<off_t>(pos_), SEEK_SET) < 0)
      return Err(MdxError::from_errno(errno));
    fd_pos_ = pos_;
  }
  MDX_ASSIGN_OR_RETURN(size_t got, read_fd(fd_, dst, n));
  fd_pos_ += got;
  return got;
}

Result<size_t> BufferedFileReader::read(char* dst, size_t n) {
  if (fd_ < 0) return Err(MdxError::from_errno(EBADF));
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
  if (fd_ < 0) return Err(MdxError::from_errno(EBADF));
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

std::optional<std::vector<std::string>> list_folder_names(const std::string& folder,
                                                          std::string_view prefix) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name.size() >= prefix.size() && ascii_iequals(name.substr(0, prefix.size()), prefix)) {
      names.emplace_back(name);
    }
  }
  ::closedir(dir);
  return names;
}

}  // namespace mdx

#include "mdx/storage/zip_archive.h"

#include <cerrno>
#include <cstdio>
#include <limits>
#include <utility>

#include <minizip/unzip.h>

#include "mdx/utils/io_utils.h"
#include "platform/os/files.h"
#include "platform/text/utf8.h"

namespace mdx {

namespace text = ::quillory::text;

namespace {

std::string unzip_error_text(int code) {
  switch (code) {
    case UNZ_ERRNO: return "read error";
    case UNZ_PARAMERROR: return "invalid parameter";
    case UNZ_BADZIPFILE: return "bad zip file";
    case UNZ_INTERNALERROR: return "internal error";
    case UNZ_CRCERROR: return "CRC error";
    default: return "error " + std::to_string(code);
  }
}

struct UnzipCloser {
  void operator()(void* zip) const { unzClose(zip); }
};

constexpr uint64_t kZip32Marker = 0xFFFFFFFF;
constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint64_t kLocalHeaderSize = 30;

uint64_t read_le(const unsigned char* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The values of a central-directory ZIP64 extra field (id 1). It holds, in this order, only the
// fields whose 32-bit header value is the 0xFFFFFFFF marker.
struct Zip64Fields {
  std::optional<uint64_t> uncompressed_size;
  std::optional<uint64_t> local_header_offset;
};

Zip64Fields zip64_fields(std::string_view extra, bool uncompressed_marked, bool compressed_marked) {
  Zip64Fields fields;
  size_t i = 0;
  while (extra.size() - i >= 4) {
    const auto* p = reinterpret_cast<const unsigned char*>(extra.data() + i);
    const uint64_t id = read_le(p, 2);
    const uint64_t size = read_le(p + 2, 2);
    if (size > extra.size() - i - 4) break;
    if (id == 1) {
      const unsigned char* field = p + 4;
      uint64_t left = size;
      if (uncompressed_marked && left >= 8) {
        fields.uncompressed_size = read_le(field, 8);
        field += 8;
        left -= 8;
      }
      if (compressed_marked && left >= 8) {
        field += 8;
        left -= 8;
      }
      if (left >= 8) fields.local_header_offset = read_le(field, 8);
      break;
    }
    i += 4 + size;
  }
  return fields;
}

// Where the data of the current (stored) entry begins, and its size; nullopt when its local
// header cannot be read or lacks the signature.
//
// minizip 1.1 compares ZIP64 markers against (unsigned long)-1, which on LP64 systems never
// matches a 32-bit marker, so it leaves the central directory's ZIP64 sizes and local header
// offset unread. Those are taken from the ZIP64 extra field here. The offset may be the only
// marked field (a small entry past 4 GiB), which the sizes do not reveal: whenever minizip
// cannot open the entry, the ZIP64 offset is tried, and the local header found there must
// carry the entry's name. A fixed minizip has already replaced the markers and opens the
// entry itself.
std::optional<ZipEntryInfo> locate_stored_entry(void* zip, BufferedFileReader& file,
                                                const unz_file_info64& info,
                                                std::string_view name,
                                                std::string_view central_extra) {
  uint64_t size = info.uncompressed_size;
  const bool uncompressed_marked = info.uncompressed_size == kZip32Marker;
  const bool compressed_marked = info.compressed_size == kZip32Marker;
  const Zip64Fields zip64 = zip64_fields(central_extra, uncompressed_marked, compressed_marked);
  if (zip64.uncompressed_size) size = *zip64.uncompressed_size;

  // Opening the entry raw reads and checks its local header (signature included) and gives the
  // position after its name and extra field, prepended bytes accounted for.
  int method = 0;
  int level = 0;
  if (unzOpenCurrentFile2(zip, &method, &level, /*raw=*/1) == UNZ_OK) {
    const uint64_t data_offset = unzGetCurrentFileZStreamPos64(zip);
    unzCloseCurrentFile(zip);
    return ZipEntryInfo{data_offset, size};
  }
  if (!zip64.local_header_offset) return std::nullopt;

  // The local header at the ZIP64 offset, read directly; minizip's position is put back after.
  const uint64_t header_offset = *zip64.local_header_offset;
  const uint64_t resume = file.position();
  std::string header(kLocalHeaderSize + name.size(), '\0');
  const bool read = file.seek(header_offset).has_value() &&
                    file.read_exact(header.data(), header.size()).has_value();
  if (!file.seek(resume).has_value() || !read) return std::nullopt;
  const auto* fields = reinterpret_cast<const unsigned char*>(header.data());
  const uint64_t name_length = read_le(fields + 26, 2);
  const uint64_t extra_length = read_le(fields + 28, 2);
  if (read_le(fields, 4) != kLocalHeaderSignature || name_length != name.size() ||
      std::string_view(header).substr(kLocalHeaderSize) != name) {
    return std::nullopt;
  }
  return ZipEntryInfo{header_offset + kLocalHeaderSize + name_length + extra_length, size};
}

// minizip reads through our already opened reader: its open hands that reader back and its
// close leaves it to us, so an open failure is reported with the system's own error.
struct UnzipStream {
  BufferedFileReader& file;
  bool failed = false;  // a read or seek failed, as the error callback tells minizip
};

voidpf ZCALLBACK reuse_stream(voidpf opaque, const void*, int) { return opaque; }
int ZCALLBACK keep_stream(voidpf, voidpf) { return 0; }

uLong ZCALLBACK read_stream(voidpf, voidpf handed, void* buffer, uLong size) {
  auto* stream = static_cast<UnzipStream*>(handed);
  Result<size_t> got = stream->file.read(static_cast<char*>(buffer), size);
  if (!got.has_value()) {
    stream->failed = true;
    return 0;
  }
  return static_cast<uLong>(*got);
}

uLong ZCALLBACK refuse_write(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK tell_stream(voidpf, voidpf handed) {
  return static_cast<UnzipStream*>(handed)->file.position();
}

long ZCALLBACK seek_stream(voidpf, voidpf handed, ZPOS64_T offset, int origin) {
  auto* stream = static_cast<UnzipStream*>(handed);
  uint64_t base = 0;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) base = stream->file.position();
  if (origin == ZLIB_FILEFUNC_SEEK_END) base = stream->file.file_size();
  if (!stream->file.seek(base + offset).has_value()) {
    stream->failed = true;
    return -1;
  }
  return 0;
}

int ZCALLBACK stream_error(voidpf, voidpf handed) {
  return static_cast<UnzipStream*>(handed)->failed ? 1 : 0;
}

}  // namespace

DirectoryError DirectoryError::from_errno(int errnum, std::string path) {
  const MdxError e = MdxError::from_errno(errnum);
  return DirectoryError{errnum == ENOENT ? DirectoryErrorKind::kNotFound : DirectoryErrorKind::kOther,
                        e.text(), std::move(path)};
}

std::string DirectoryError::describe() const {
  if (path.empty()) return message;
  return message + " (path: " + path + ")";
}

std::string ZipEntryInfo::debug_string() const {
  return "ZipEntryInfo { offset: " + std::to_string(offset) + ", size: " + std::to_string(size) +
         " }";
}

std::string ZipFileHandle::debug_string() const {
  return "ZipFileHandle { zip_path: " + debug_quoted(zip_path_) +
         ", entry_info: " + entry_info_.debug_string() + " }";
}

DirectoryResult<SharedBytes> ZipFileHandle::read_range(uint64_t start, uint64_t end) const {
  if (end > entry_info_.size || start > end) {
    return Err(DirectoryError{DirectoryErrorKind::kInvalidInput, "Range exceeds file size", {}});
  }
  quillory::os::OsResult<quillory::os::InputFile> file = quillory::os::InputFile::open(zip_path_);
  if (!file) return Err(DirectoryError::from_errno(file.error().errnum));

  // A handle may carry any offset, and the archive may have shrunk since its central directory
  // was read: check that the bytes are there before allocating for them.
  constexpr uint64_t kMaxOffset = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (entry_info_.offset > kMaxOffset || end > kMaxOffset - entry_info_.offset) {
    return Err(DirectoryError{DirectoryErrorKind::kInvalidInput, "Range exceeds file size", {}});
  }
  const uint64_t count = end - start;
  if (file->status().size < entry_info_.offset + end) {
    const MdxError eof = MdxError::unexpected_eof();
    return Err(DirectoryError{DirectoryErrorKind::kUnexpectedEof, eof.text(), {}});
  }

  auto bytes = std::make_shared<std::string>(count, '\0');
  uint64_t done = 0;
  while (done < count) {
    const quillory::os::OsResult<size_t> n =
        file->read_at(entry_info_.offset + start + done, bytes->data() + done, count - done);
    if (!n) return Err(DirectoryError::from_errno(n.error().errnum));
    if (*n == 0) {
      const MdxError eof = MdxError::unexpected_eof();
      return Err(DirectoryError{DirectoryErrorKind::kUnexpectedEof, eof.text(), {}});
    }
    done += *n;
  }
  return SharedBytes(std::move(bytes));
}

std::future<DirectoryResult<SharedBytes>> ZipFileHandle::read_range_async(uint64_t, uint64_t) const {
  std::promise<DirectoryResult<SharedBytes>> promise;
  promise.set_value(
      Err(DirectoryError{DirectoryErrorKind::kUnsupported, "Async read is not supported.", {}}));
  return promise.get_future();
}

ZipArchive::ZipArchive(std::string zip_path)
    : zip_path_(std::move(zip_path)), cache_(std::make_shared<EntryCache>()) {}

std::string ZipArchive::entry_cache_debug_string() const {
  std::lock_guard<std::mutex> lock(cache_->mutex);
  if (!cache_->entries) return "None";
  std::string out = "Some({";
  bool first = true;
  for (const auto& [name, info] : *cache_->entries) {
    if (!first) out += ", ";
    first = false;
    out += debug_quoted(name) + ": " + info.debug_string();
  }
  out += "})";
  return out;
}

Result<std::vector<std::string>> ZipArchive::entry_names() const {
  std::lock_guard<std::mutex> lock(cache_->mutex);
  MDX_TRY(load_entry_cache_locked());
  std::vector<std::string> names;
  names.reserve(cache_->entries->size());
  for (const auto& entry : *cache_->entries) names.push_back(entry.first);
  return names;
}

Result<void> ZipArchive::load_entry_cache_locked() const {
  if (cache_->entries) return {};

  Result<BufferedFileReader> opened = BufferedFileReader::open(zip_path_);
  if (!opened.has_value()) {
    return Err(MdxError::general("Failed to open zip: " + opened.error().text()));
  }
  BufferedFileReader& file = opened.value();
  const uint64_t archive_size = file.file_size();
  UnzipStream stream{file};

  zlib_filefunc64_def io;
  io.zopen64_file = &reuse_stream;
  io.zread_file = &read_stream;
  io.zwrite_file = &refuse_write;
  io.ztell64_file = &tell_stream;
  io.zseek64_file = &seek_stream;
  io.zclose_file = &keep_stream;
  io.zerror_file = &stream_error;
  io.opaque = &stream;
  std::unique_ptr<void, UnzipCloser> zip(unzOpen2_64(zip_path_.c_str(), &io));
  if (!zip) {
    return Err(MdxError::general(
        "Failed to read zip: no readable end of central directory record"));
  }

  unz_global_info64 global;
  int rc = unzGetGlobalInfo64(zip.get(), &global);
  if (rc != UNZ_OK) return Err(MdxError::general("Failed to read zip: " + unzip_error_text(rc)));

  EntryMap entries;
  rc = global.number_entry == 0 ? UNZ_END_OF_LIST_OF_FILE : unzGoToFirstFile(zip.get());
  while (rc == UNZ_OK) {
    unz_file_info64 info;
    rc = unzGetCurrentFileInfo64(zip.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0);
    if (rc != UNZ_OK) break;
    std::string name(info.size_filename, '\0');
    std::string extra(info.size_file_extra, '\0');
    rc = unzGetCurrentFileInfo64(zip.get(), &info, name.data(), name.size(), extra.data(),
                                 extra.size(), nullptr, 0);
    if (rc != UNZ_OK) break;

    const bool encrypted = (info.flag & 1) != 0;
    const bool folder = !name.empty() && (name.back() == '/' || name.back() == '\\');
    if (!encrypted && !folder && info.compression_method == 0) {
      if (std::optional<ZipEntryInfo> entry = locate_stored_entry(zip.get(), file, info, name, extra)) {
        // An entry whose data would run past the archive's end is not admitted: its size field
        // is not to be trusted with an allocation.
        if (entry->offset <= archive_size && entry->size <= archive_size - entry->offset) {
          entries[std::move(name)] = *entry;
        }
      }
    }
    rc = unzGoToNextFile(zip.get());
  }
  if (rc != UNZ_END_OF_LIST_OF_FILE) {
    return Err(MdxError::general("Failed to read zip: " + unzip_error_text(rc)));
  }

  cache_->entries = std::move(entries);
  return {};
}

DirectoryResult<std::shared_ptr<const ZipFileHandle>> ZipArchive::file_handle(
    std::string_view path) const {
  const std::string name = zip_lookup_name(path);
  MdxError failure;
  {
    std::lock_guard<std::mutex> lock(cache_->mutex);
    Result<void> loaded = load_entry_cache_locked();
    if (loaded.has_value()) {
      const auto it = cache_->entries->find(name);
      if (it != cache_->entries->end()) {
        return std::make_shared<const ZipFileHandle>(zip_path_, it->second);
      }
      failure = MdxError::general("Entry not found in zip: " + name);
    } else {
      failure = std::move(loaded).error();
    }
  }
  return Err(DirectoryError{DirectoryErrorKind::kNotFound, failure.describe(), std::string(path)});
}

bool ZipArchive::file_exists(std::string_view path) const {
  const std::string name = zip_lookup_name(path);
  std::lock_guard<std::mutex> lock(cache_->mutex);
  if (!load_entry_cache_locked().has_value()) return false;
  return cache_->entries->count(name) != 0;
}

DirectoryResult<SharedBytes> ZipArchive::read_whole_file(std::string_view path) const {
  MDX_ASSIGN_OR_RETURN(std::shared_ptr<const ZipFileHandle> handle, file_handle(path));
  DirectoryResult<SharedBytes> bytes = handle->read_range(0, handle->len());
  if (!bytes.has_value()) {
    DirectoryError error = std::move(bytes).error();
    error.path = std::string(path);
    return Err(std::move(error));
  }
  return bytes;
}

std::string zip_lookup_name(std::string_view path) {
  std::string name;
  text::append_utf8_repaired(path, name);
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return name;
}

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out.append(buf);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace mdx

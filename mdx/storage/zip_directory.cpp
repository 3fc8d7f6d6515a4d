#include "mdx/storage/zip_directory.h"

#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include <lucene++/BufferedIndexInput.h>
#include <lucene++/Lock.h>
#include <lucene++/NoLockFactory.h>

#include "platform/os/files.h"
#include "platform/text/utf8.h"

namespace mdx {

namespace text = ::quillory::text;

namespace {

constexpr const char* kReadOnly = "ZipDirectory is read-only";

[[noreturn]] void throw_directory_error(const DirectoryError& error) {
  const Lucene::String message = to_lucene_string(error.describe());
  if (error.kind == DirectoryErrorKind::kNotFound) {
    boost::throw_exception(Lucene::FileNotFoundException(message));
  }
  boost::throw_exception(Lucene::IOException(message));
}

// The engine's read stream over one entry. Clones share the immutable handle; each buffer
// refill is one ZipFileHandle::read_range at the stream's position.
class ZipIndexInput : public Lucene::BufferedIndexInput {
 public:
  ZipIndexInput(const std::shared_ptr<const ZipFileHandle>& handle, int32_t buffer_size)
      : Lucene::BufferedIndexInput(buffer_size), handle_(handle) {}

  Lucene::String getClassName() override { return L"ZipIndexInput"; }

  int64_t length() override { return static_cast<int64_t>(handle_->len()); }

  Lucene::LuceneObjectPtr clone(const Lucene::LuceneObjectPtr& other) override {
    Lucene::LuceneObjectPtr copy = Lucene::BufferedIndexInput::clone(
        other ? other : Lucene::newLucene<ZipIndexInput>(handle_, bufferSize));
    boost::shared_ptr<ZipIndexInput> input = boost::dynamic_pointer_cast<ZipIndexInput>(copy);
    input->handle_ = handle_;
    return input;
  }

 protected:
  void readInternal(uint8_t* b, int32_t offset, int32_t length) override {
    const int64_t pos = getFilePointer();
    if (pos < 0 || length < 0) {
      boost::throw_exception(Lucene::IOException(L"Range exceeds file size"));
    }
    const uint64_t start = static_cast<uint64_t>(pos);
    DirectoryResult<SharedBytes> bytes = handle_->read_range(start, start + static_cast<uint64_t>(length));
    if (!bytes.has_value()) throw_directory_error(bytes.error());
    if (length > 0) std::memcpy(b + offset, bytes.value()->data(), static_cast<size_t>(length));
  }

  // Every read names its own position, so there is nothing to move.
  void seekInternal(int64_t) override {}

 private:
  std::shared_ptr<const ZipFileHandle> handle_;
};

// A lock that guards nothing: the directory never changes, so readers need no exclusion.
class ZipNoLock : public Lucene::Lock {
 public:
  Lucene::String getClassName() override { return L"ZipNoLock"; }
  bool obtain() override { return true; }
  void release() override {}
  bool isLocked() override { return false; }
};

}  // namespace

ZipDirectoryPtr ZipDirectory::create(std::string zip_path) {
  return Lucene::newLucene<ZipDirectory>(std::move(zip_path));
}

ZipDirectory::ZipDirectory(std::string zip_path) : ZipDirectory(ZipArchive(std::move(zip_path))) {}

ZipDirectory::ZipDirectory(ZipArchive archive) : archive_(std::move(archive)) {
  // Set directly: setLockFactory would stamp our lock id onto the shared singleton factory.
  lockFactory = Lucene::NoLockFactory::getNoLockFactory();
}

ZipDirectory::~ZipDirectory() = default;

ZipDirectoryPtr ZipDirectory::clone_boxed() const {
  ZipDirectoryPtr copy(new ZipDirectory(archive_));
  copy->initialize();
  return copy;
}

std::string ZipDirectory::debug_string() const {
  return "ZipDirectory { zip_path: " + debug_quoted(zip_path()) +
         ", entry_cache: " + archive_.entry_cache_debug_string() + " }";
}

DirectoryResult<Lucene::IndexInputPtr> ZipDirectory::open_for_reading(std::string_view path,
                                                                      int32_t buffer_size) const {
  MDX_ASSIGN_OR_RETURN(std::shared_ptr<const ZipFileHandle> handle, file_handle(path));
  // Each refill costs an open of the archive: never refill in pieces smaller than our default.
  const int32_t size = buffer_size > kReadBufferSize ? buffer_size : kReadBufferSize;
  try {
    return Lucene::IndexInputPtr(Lucene::newLucene<ZipIndexInput>(handle, size));
  } catch (const std::exception& e) {
    return Err(DirectoryError{DirectoryErrorKind::kOther, e.what(), std::string(path)});
  }
}

DirectoryResult<void> ZipDirectory::delete_file(std::string_view path) const {
  return Err(DirectoryError{DirectoryErrorKind::kUnsupported, kReadOnly, std::string(path)});
}

DirectoryResult<void> ZipDirectory::open_for_writing(std::string_view path) const {
  return Err(DirectoryError{DirectoryErrorKind::kUnsupported, kReadOnly, std::string(path)});
}

DirectoryResult<void> ZipDirectory::write_whole_file(std::string_view path, std::string_view) const {
  return Err(DirectoryError{DirectoryErrorKind::kUnsupported,
                            std::string(kReadOnly) + ": " + std::string(path), {}});
}

Lucene::LockPtr ZipDirectory::acquire_lock(std::string_view) {
  return Lucene::newLucene<ZipNoLock>();
}

Lucene::HashSet<Lucene::String> ZipDirectory::listAll() {
  Result<std::vector<std::string>> entries = archive_.entry_names();
  if (!entries.has_value()) {
    boost::throw_exception(Lucene::IOException(to_lucene_string(entries.error().describe())));
  }
  Lucene::HashSet<Lucene::String> names = Lucene::HashSet<Lucene::String>::newInstance();
  for (const std::string& name : *entries) names.add(to_lucene_string(name));
  return names;
}

bool ZipDirectory::fileExists(const Lucene::String& name) {
  return file_exists(from_lucene_string(name));
}

uint64_t ZipDirectory::fileModified(const Lucene::String& name) {
  // Entries carry no time of their own that the engine could use: report the archive's.
  const std::string path = from_lucene_string(name);
  DirectoryResult<std::shared_ptr<const ZipFileHandle>> handle = file_handle(path);
  if (!handle.has_value()) throw_directory_error(handle.error());
  const quillory::os::OsResult<quillory::os::FileStatus> status = quillory::os::file_status(zip_path());
  if (!status) throw_directory_error(DirectoryError::from_errno(status.error().errnum, path));
  return status->modified_milliseconds;
}

void ZipDirectory::touchFile(const Lucene::String& name) {
  throw_directory_error(open_for_writing(from_lucene_string(name)).error());
}

void ZipDirectory::deleteFile(const Lucene::String& name) {
  throw_directory_error(delete_file(from_lucene_string(name)).error());
}

int64_t ZipDirectory::fileLength(const Lucene::String& name) {
  DirectoryResult<std::shared_ptr<const ZipFileHandle>> handle = file_handle(from_lucene_string(name));
  if (!handle.has_value()) throw_directory_error(handle.error());
  return static_cast<int64_t>(handle.value()->len());
}

Lucene::IndexOutputPtr ZipDirectory::createOutput(const Lucene::String& name) {
  throw_directory_error(open_for_writing(from_lucene_string(name)).error());
}

Lucene::IndexInputPtr ZipDirectory::openInput(const Lucene::String& name) {
  return openInput(name, kReadBufferSize);
}

Lucene::IndexInputPtr ZipDirectory::openInput(const Lucene::String& name, int32_t buffer_size) {
  DirectoryResult<Lucene::IndexInputPtr> input = open_for_reading(from_lucene_string(name), buffer_size);
  if (!input.has_value()) throw_directory_error(input.error());
  return std::move(input).value();
}

void ZipDirectory::sync(const Lucene::String&) {}

Lucene::LockPtr ZipDirectory::makeLock(const Lucene::String& name) {
  return acquire_lock(from_lucene_string(name));
}

// The archive is opened per read, so there is nothing to release.
void ZipDirectory::close() {}

Lucene::String ZipDirectory::toString() { return to_lucene_string(debug_string()); }

std::string from_lucene_string(const Lucene::String& s) {
  std::string out;
  out.reserve(s.size());
  for (wchar_t wc : s) text::append_utf8(out, static_cast<char32_t>(static_cast<uint32_t>(wc)));
  return out;
}

Lucene::String to_lucene_string(std::string_view utf8) {
  Lucene::String out;
  out.reserve(utf8.size());
  text::for_each_code_point(utf8, [&out](char32_t c) { out.push_back(static_cast<wchar_t>(c)); });
  return out;
}

}  // namespace mdx

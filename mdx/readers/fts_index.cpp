#include "mdx/readers/fts_index.h"

#include <exception>
#include <optional>
#include <string>

#include <lucene++/LuceneHeaders.h>

#include "mdx/storage/zip_directory.h"
#include "platform/os/files.h"

namespace mdx {

struct FtsIndex::Impl {
  Lucene::IndexReaderPtr reader;
};

namespace {

// The local path of a file URL: scheme "file", no host other than localhost, an absolute path;
// percent-decoded. A decoded NUL cannot be part of a path.
std::optional<std::string> file_url_to_path(const Url& url) {
  if (url.scheme() != "file") return std::nullopt;
  if (!url.host().empty() && url.host() != "localhost") return std::nullopt;
  if (url.path().empty() || url.path().front() != '/') return std::nullopt;
  std::string path = percent_decode(url.path());
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

// Runs an engine call and turns whatever it throws into the text of the error.
template <typename F>
Result<Lucene::IndexReaderPtr, std::string> engine_call(F&& f) {
  try {
    return f();
  } catch (const Lucene::LuceneException& e) {
    return Err(from_lucene_string(e.getError()));
  } catch (const std::exception& e) {
    return Err(std::string(e.what()));
  } catch (...) {
    return Err(std::string("unknown error"));
  }
}

}  // namespace

FtsIndex::FtsIndex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FtsIndex::FtsIndex(FtsIndex&&) noexcept = default;
FtsIndex& FtsIndex::operator=(FtsIndex&&) noexcept = default;

FtsIndex::~FtsIndex() {
  if (!impl_ || !impl_->reader) return;
  try {
    impl_->reader->close();
  } catch (...) {
    // Closing a read-only reader releases files only; nothing to report at this point.
  }
}

Result<int64_t> FtsIndex::document_count() const {
  if (!impl_ || !impl_->reader) return Err(MdxError::general("FTS index is not open"));
  try {
    return static_cast<int64_t>(impl_->reader->numDocs());
  } catch (const Lucene::LuceneException& e) {
    return Err(MdxError::general(from_lucene_string(e.getError())));
  } catch (const std::exception& e) {
    return Err(MdxError::general(e.what()));
  }
}

Result<FtsIndex> open_fts_index(const Url& url) {
  const std::optional<std::string> path = file_url_to_path(url);
  if (!path) return Err(MdxError::invalid_parameter("Invalid FTS index URL path"));

  const quillory::os::OsResult<quillory::os::FileStatus> status = quillory::os::file_status(*path);
  if (!status) return Err(MdxError::general("FTS index not found. Checked for: " + *path));
  // A regular file is the packed form; anything else is taken for the index's folder.
  const bool packed = status->kind == quillory::os::FileKind::kRegular;

  Result<Lucene::IndexReaderPtr, std::string> reader =
      packed
          ? engine_call([&] {
              const Lucene::DirectoryPtr directory = ZipDirectory::create(*path);
              return Lucene::IndexReader::open(directory, /*readOnly=*/true);
            })
          : engine_call([&] {
              const Lucene::DirectoryPtr directory = Lucene::FSDirectory::open(to_lucene_string(*path));
              return Lucene::IndexReader::open(directory, /*readOnly=*/true);
            });
  if (!reader.has_value()) {
    const char* what = packed ? "Failed to open packed FTS index: "
                                           : "Failed to open FTS index directory: ";
    return Err(MdxError::general(what + reader.error()));
  }
  auto impl = std::make_unique<FtsIndex::Impl>();
  impl->reader = std::move(reader).value();
  return FtsIndex(std::move(impl));
}

Result<FtsIndex> open_fts_index(std::string_view url) {
  Result<Url> parsed = Url::parse(url);
  if (!parsed.has_value()) return Err(MdxError::invalid_parameter("Invalid FTS index URL path"));
  return open_fts_index(parsed.value());
}

}  // namespace mdx

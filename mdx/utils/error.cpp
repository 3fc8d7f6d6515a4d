#include "mdx/utils/error.h"

#include <cerrno>
#include <cstdio>

#include "platform/os/os_error.h"

namespace mdx {
namespace {

std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", v);
  return buf;
}

}  // namespace

std::string IcuError::describe() const { return "ICU error: " + text; }

MdxError MdxError::io(IoErrorKind io_kind, std::string message) {
  MdxError e(MdxErrorKind::kIo, std::move(message));
  e.io_kind_ = io_kind;
  return e;
}

MdxError MdxError::from_errno(int errnum) {
  IoErrorKind k = IoErrorKind::kOther;
  if (errnum == ENOENT || errnum == ENOTDIR) k = IoErrorKind::kNotFound;
  if (errnum == EACCES || errnum == EPERM) k = IoErrorKind::kPermissionDenied;
  return io(k, quillory::os::error_text(errnum) + " (os error " + std::to_string(errnum) + ")");
}

MdxError MdxError::unexpected_eof() {
  return io(IoErrorKind::kUnexpectedEof, "failed to fill whole buffer");
}

MdxError MdxError::past_end_of_file(std::string_view part, uint64_t offset, uint64_t size,
                                    uint64_t file_size) {
  return io(IoErrorKind::kUnexpectedEof,
            "failed to fill whole buffer: the file ends after " + std::to_string(file_size) +
                " bytes, " + (offset < file_size ? "inside " : "before ") + std::string(part) +
                " (" + std::to_string(size) + " bytes at offset " + std::to_string(offset) + ")");
}

MdxError MdxError::crc_mismatch(uint32_t expected, uint32_t got) {
  MdxError e(MdxErrorKind::kCrcMismatch, "");
  e.expected_ = expected;
  e.got_ = got;
  return e;
}

MdxError MdxError::parser(std::string message) {
  return MdxError(MdxErrorKind::kParser, std::move(message));
}
MdxError MdxError::invalid_data_format(std::string text) {
  return MdxError(MdxErrorKind::kInvalidDataFormat, std::move(text));
}
MdxError MdxError::invalid_parameter(std::string text) {
  return MdxError(MdxErrorKind::kInvalidParameter, std::move(text));
}
MdxError MdxError::icu(IcuError error) {
  return MdxError(MdxErrorKind::kIcu, std::move(error.text));
}
MdxError MdxError::key_not_found(std::string text) {
  return MdxError(MdxErrorKind::kKeyNotFound, std::move(text));
}
MdxError MdxError::profile_not_found(uint32_t profile) {
  MdxError e(MdxErrorKind::kProfileNotFound, "");
  e.expected_ = profile;
  return e;
}
MdxError MdxError::compression(std::string text) {
  return MdxError(MdxErrorKind::kCompression, std::move(text));
}
MdxError MdxError::user_interrupted() { return MdxError(MdxErrorKind::kUserInterrupted, ""); }
MdxError MdxError::general(std::string text) {
  return MdxError(MdxErrorKind::kGeneral, std::move(text));
}

std::string MdxError::describe() const {
  switch (kind_) {
    case MdxErrorKind::kIo: return "IO error: " + text_;
    case MdxErrorKind::kCrcMismatch:
      return "CRC mismatch: expected " + hex(expected_) + ", got " + hex(got_);
    case MdxErrorKind::kParser: return "Parser error: " + text_;
    case MdxErrorKind::kInvalidDataFormat: return "Invalid data format: " + text_;
    case MdxErrorKind::kInvalidParameter: return "Invalid parameter: " + text_;
    case MdxErrorKind::kIcu: return "Icu common error: " + IcuError{text_}.describe();
    case MdxErrorKind::kKeyNotFound: return "Key not found: " + text_;
    case MdxErrorKind::kProfileNotFound: return "Profile not found: " + std::to_string(expected_);
    case MdxErrorKind::kCompression: return "Compression error: " + text_;
    case MdxErrorKind::kUserInterrupted: return "User interrupted";
    case MdxErrorKind::kGeneral: return "General error: " + text_;
  }
  return "General error: " + text_;
}

}  // namespace mdx

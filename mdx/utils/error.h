// MdxError: the one error type of the dictionary library, with the exact text each kind
// shows. The application embeds these texts in its own messages, so they are user-visible.
// It is the default error of the library's Result (mdx/utils/result.h): Result<T> is
// Result<T, MdxError>.
//
// Thread safety: plain values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mdx/utils/result.h"

namespace mdx {

// Kinds in their fixed order; the numeric values are part of the type's identity.
enum class MdxErrorKind : uint8_t {
  kIo = 0,
  kCrcMismatch = 1,
  kParser = 2,
  kInvalidDataFormat = 3,
  kInvalidParameter = 4,
  kIcu = 5,
  kKeyNotFound = 6,
  kProfileNotFound = 7,
  kCompression = 8,
  kUserInterrupted = 9,
  kGeneral = 10,
};

// What an I/O failure was; kUnexpectedEof is a read that met the end of the file early.
enum class IoErrorKind : uint8_t { kOther, kNotFound, kPermissionDenied, kUnexpectedEof };

// An error of the ICU text services; shown as "ICU error: {}".
struct IcuError {
  std::string text;
  std::string describe() const;
};

class MdxError {
 public:
  MdxError() = default;

  // Io with the platform's message.
  static MdxError io(IoErrorKind io_kind, std::string message);
  // Io from an errno value, with the system's message for it.
  static MdxError from_errno(int errnum);
  // Io "failed to fill whole buffer": a read past the end of the file.
  static MdxError unexpected_eof();
  // The same error with words about the file: which part of it a read (or a block an index
  // declares) needed, where, and where the file ends, e.g. "failed to fill whole buffer: the
  // file ends after 5000 bytes, inside key block 3 of 12 (300 bytes at offset 4900)".
  static MdxError past_end_of_file(std::string_view part, uint64_t offset, uint64_t size,
                                   uint64_t file_size);
  static MdxError crc_mismatch(uint32_t expected, uint32_t got);
  // Parser: the display text of the XML reader's error.
  static MdxError parser(std::string message);
  static MdxError invalid_data_format(std::string text);
  static MdxError invalid_parameter(std::string text);
  static MdxError icu(IcuError error);
  static MdxError key_not_found(std::string text);
  static MdxError profile_not_found(uint32_t profile);
  static MdxError compression(std::string text);
  static MdxError user_interrupted();
  static MdxError general(std::string text);

  MdxErrorKind kind() const { return kind_; }
  IoErrorKind io_kind() const { return io_kind_; }
  bool is_unexpected_eof() const {
    return kind_ == MdxErrorKind::kIo && io_kind_ == IoErrorKind::kUnexpectedEof;
  }
  // The carried text: the I/O message, the parser message, the ICU text or the kind's text.
  const std::string& text() const { return text_; }
  uint32_t expected() const { return expected_; }
  uint32_t got() const { return got_; }
  uint32_t profile() const { return expected_; }

  // The display text, e.g. "CRC mismatch: expected 0xff, got 0x0".
  std::string describe() const;

  bool operator==(const MdxError& other) const = default;

 private:
  MdxError(MdxErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  MdxErrorKind kind_ = MdxErrorKind::kGeneral;
  IoErrorKind io_kind_ = IoErrorKind::kOther;
  std::string text_;
  uint32_t expected_ = 0;  // CrcMismatch expected, ProfileNotFound number
  uint32_t got_ = 0;
};

}  // namespace mdx

// File URLs: a small URL value type and the operations that turn a dictionary's file URL into a
// file path, a sibling file's URL or a file stem.
//
// Url follows the URL Standard's parsing and serialisation for the forms this program uses
// (special schemes with an authority, file URLs, opaque paths); it does not do IDNA host
// processing. Paths are kept serialised, i.e. percent-encoded.
//
// Thread safety: Url is a plain value; the functions are pure (url_file_exists asks the file
// system).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mdx/utils/error.h"
#include "mdx/utils/result.h"

namespace mdx {

class Url {
 public:
  // Parses an absolute URL. Fails with InvalidParameter "Invalid URL: {}" (the input).
  static Result<Url> parse(std::string_view input);
  // The file URL of an absolute path ("/home/u/My Dict.mdx" gives
  // "file:///home/u/My%20Dict.mdx"); nullopt when the path is not absolute.
  static std::optional<Url> from_file_path(std::string_view abs_path);

  // Lower-case scheme without the colon, e.g. "file".
  const std::string& scheme() const { return scheme_; }
  // Host as serialised (empty for file URLs on the local machine).
  const std::string& host() const { return host_; }
  // The path component as serialised: still percent-encoded; begins with "/" for special
  // schemes.
  const std::string& path() const { return path_; }
  // Query and fragment without their "?" / "#"; nullopt when absent.
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // Replaces the path, percent-encoding what the URL syntax requires (existing "%XX" escapes are
  // kept; "?" and "#" become part of the path). Dot segments are resolved for special schemes.
  void set_path(std::string_view path);

  std::string to_string() const;

  bool operator==(const Url& other) const = default;

 private:
  Url() = default;
  bool special() const;

  std::string scheme_;
  std::string username_;
  std::string password_;
  bool has_authority_ = false;  // "//" after the scheme
  std::string host_;
  std::optional<uint16_t> port_;
  std::string path_;
  bool opaque_path_ = false;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Decodes every "%XX" (two hexadecimal digits) into its byte; other bytes, and a "%" not followed
// by two hexadecimal digits, are kept as they stand. The result is bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view input);

// The local file path of a file URL: the serialised path, normalize_windows_path, then
// percent-decoded. Fails with InvalidDataFormat "Invalid UTF-8 (&str): {}" when the decoded bytes
// are not UTF-8.
Result<std::string> url_to_file_path(const Url& url);

// "/C:/x/y.mdx" becomes "C:/x/y.mdx": a text of at least 5 bytes whose first character is "/",
// second an alphabetic character (any Unicode letter) and third ":" loses its first character;
// every other text is returned unchanged.
std::string normalize_windows_path(std::string_view path);

// Whether the file system has metadata for the URL's file (a directory counts); false on any
// problem, a URL that does not convert to a path included.
bool url_file_exists(const Url& url);

// The URL with the last path segment's last extension replaced by `extension` (leading full
// stops removed): Lexicon.mdx with "mdd" gives Lexicon.mdd, with "1.mdd" Lexicon.1.mdd; a name
// without extension gains one. Works on the percent-encoded segments.
Url url_with_extension(const Url& url, std::string_view extension);

// The file name of the URL's path without its last extension, percent-decoded
// (".../My%20Dict.mdx" gives "My Dict"). Fails with InvalidDataFormat
// "Can't find file stem in url: {}" when the path has no file name, and with
// "Invalid UTF-8 (&str): {}" when the decoded stem is not UTF-8.
Result<std::string> url_file_stem(const Url& url);

}  // namespace mdx

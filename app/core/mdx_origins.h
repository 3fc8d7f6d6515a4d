// The origins under which the webview is served the mdx scheme.
//
//   mdx://localhost        the protocol base: the built-in page files and custom.css (/static/)
//   mdx://<dictionary>     one per dictionary: its entry pages (/entry/) and resources (/mdd/)
//
// Entry pages run the dictionaries' own scripts, so each dictionary's pages live under an origin
// of their own: one dictionary's script can then neither read nor script another's pages,
// resources or storage. The host is the first 128 bits of the SHA-256 digest of the dictionary
// id, in lower-case hex: stable across runs (a dictionary keeps its storage), and a file name
// cannot be chosen to land on another dictionary's host (that would take a second preimage of
// the digest).
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace quillory {

// The scheme the program answers, and the host of the protocol base.
inline constexpr std::string_view kMdxScheme = "mdx";
inline constexpr std::string_view kProtocolBaseHost = "localhost";
// The protocol base: the origin of the built-in page files; no trailing '/'.
inline constexpr std::string_view kProtocolBase = "mdx://localhost";

// The host of a dictionary's pages: 32 lower-case hexadecimal digits.
std::string dictionary_host(std::string_view dict_id);

// "mdx://" and dictionary_host(dict_id): the origin of the dictionary's pages; no trailing '/'.
std::string dictionary_origin(std::string_view dict_id);

}  // namespace quillory

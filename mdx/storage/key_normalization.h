// The normalised form in which engine 1 and 2 keys are compared, and the UTF-8 repair that is
// all engine 3 does to a key. Both the stored keys (key_block, key_block_index_unit) and the
// query keys (KeyMatcher) go through it.
//
// Thread safety: KeyNormRule is a plain value; the functions are pure.
#pragma once

#include <string>
#include <string_view>

#include "mdx/utils/error.h"
#include "mdx/storage/db_info.h"
#include "mdx/utils/result.h"

namespace mdx {

// What normalize_key needs from a database's header, for callers that normalise many keys.
struct KeyNormRule {
  bool utf8_only = false;  // engine 3: no folding or stripping, only UTF-8 repair
  bool utf16 = false;
  bool fold = false;
  bool strip = false;
  std::string encoding;  // the header's encoding text (lower-cased)

  static KeyNormRule for_engine3();
  // fold = !key_case_sensitive || is_binary; strip = strip_key && !is_binary.
  static KeyNormRule for_engine12(bool is_utf16, bool is_binary, bool key_case_sensitive,
                                  bool strip_key, std::string encoding_text);
};
KeyNormRule key_norm_rule(const DbInfo& info);

// The normalised key of a database's key bytes: engine 3 keys are made valid UTF-8; engine 1
// and 2 keys go through normalize_key_utf16 or normalize_key_bytes with the header's flags.
Result<std::string> normalize_key(std::string_view key, const KeyNormRule& rule);
Result<std::string> normalize_key(std::string_view key, const DbInfo& info);

// Folds ASCII capitals (fold) and drops ASCII characters other than letters and digits (strip);
// under the encoding text "gbk" or "big5" a double-byte character is kept whole.
std::string normalize_key_bytes(std::string_view key, bool fold, bool strip,
                                std::string_view encoding_text);
// The same rule over 16-bit little-endian units; units of 256 and more are kept. Fails with
// InvalidDataFormat "Wide char string length must be even" for an odd byte count.
Result<std::string> normalize_key_utf16(std::string_view key, bool fold, bool strip);

}  // namespace mdx

#include "mdx/storage/reader_helper.h"

#include <algorithm>
#include <compare>
#include <cstring>
#include <utility>

#include "mdx/readers/db_header.h"
#include "mdx/utils/icu_wrapper.h"

namespace mdx {
namespace {

int to_int(std::weak_ordering order) {
  if (order < 0) return -1;
  if (order > 0) return 1;
  return 0;
}

}  // namespace

int compare_normalized(std::string_view stored_norm, std::string_view key_norm, bool prefix) {
  if (prefix && stored_norm.size() > key_norm.size()) {
    stored_norm = stored_norm.substr(0, key_norm.size());
  }
  const size_t common = std::min(stored_norm.size(), key_norm.size());
  if (common > 0) {
    int c = std::memcmp(stored_norm.data(), key_norm.data(), common);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  if (stored_norm.size() == key_norm.size()) return 0;
  return stored_norm.size() < key_norm.size() ? -1 : 1;
}

std::string_view drop_last_utf8_char(std::string_view text) {
  size_t end = text.size();
  if (end == 0) return text;
  size_t start = end - 1;
  // Walk back over at most three continuation bytes to the character's lead byte.
  while (start > 0 && end - start < 4 &&
         (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  return text.substr(0, start);
}

KeyMatcher::KeyMatcher(std::shared_ptr<const DbInfo> info)
    : info_(std::move(info)),
      rule_(key_norm_rule(*info_)),
      engine3_(info_->engine == EngineVersion::kV3 && info_->collator != nullptr) {}

Result<std::string> KeyMatcher::prepare(std::string_view key_text) const {
  return normalize_key(encode_text(key_text, info_->encoding), rule_);
}

int KeyMatcher::compare(std::string_view stored_text, std::string_view stored_norm,
                        std::string_view key_text, std::string_view key_norm,
                        bool prefix) const {
  if (engine3_) {
    return to_int(compare_with_collator(stored_text, key_text, prefix, *info_->collator));
  }
  return compare_normalized(stored_norm, key_norm, prefix);
}

bool KeyMatcher::same_key(std::string_view stored_text, std::string_view stored_norm,
                          std::string_view key_text, std::string_view key_norm) const {
  if (engine3_) return info_->collator->compare(stored_text, key_text) == 0;
  return stored_norm == key_norm;
}

}  // namespace mdx

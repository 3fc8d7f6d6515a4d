#include "mdx/storage/key_matcher.h"

#include <algorithm>
#include <compare>
#include <cstring>
#include <utility>

#include "mdx/utils/encoding.h"
#include "mdx/utils/icu_wrapper.h"
#include "platform/text/utf8.h"

namespace mdx {

namespace text = ::quillory::text;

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
  if (text.empty()) return text;
  size_t start = text.size();
  text::previous_code_point(text, start);
  return text.substr(0, start);
}

KeyMatcher::KeyMatcher(std::shared_ptr<const DbInfo> info)
    : info_(std::move(info)),
      rule_(key_norm_rule(*info_)),
      engine3_(info_->header.engine_version == EngineVersion::kV3 && info_->collator != nullptr) {}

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

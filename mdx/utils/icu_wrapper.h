// The collator of a database: an ICU collator built from a BCP-47 locale (the header's
// DefaultSortingLocale), and the key-versus-query comparison of engine-3 lookups.
//
// Thread safety: a Collator is immutable after create_collator returns and may be shared across
// threads: its comparisons only call ICU's const compare functions, which ICU documents as safe
// to call concurrently on one object. Building a collator emits diagnostics
// (mdx/utils/diagnostics.h) on the building thread.
#pragma once

#include <compare>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <unicode/uversion.h>

#include "mdx/utils/error.h"
#include "mdx/utils/result.h"

U_NAMESPACE_BEGIN
class Collator;
U_NAMESPACE_END

namespace mdx {

enum class CollatorStrength { kPrimary, kSecondary, kTertiary, kQuaternary, kIdentical };
enum class AlternateHandling { kNonIgnorable, kShifted };

// The options a locale's -u- keywords ks, ka and kc set; unset keeps the locale's default.
struct CollatorOptions {
  std::optional<CollatorStrength> strength;
  std::optional<AlternateHandling> alternate_handling;
  std::optional<bool> case_level;

  bool operator==(const CollatorOptions&) const = default;
};

class Collator {
 public:
  Collator(std::string locale, CollatorOptions options, std::unique_ptr<icu::Collator> collator);
  ~Collator();
  Collator(const Collator&) = delete;
  Collator& operator=(const Collator&) = delete;

  // The locale text it was built from; empty for the root collation.
  const std::string& locale() const { return locale_; }
  const CollatorOptions& options() const { return options_; }

  // Orders two UTF-8 texts (ill-formed sequences compare as U+FFFD). Never fails.
  std::weak_ordering compare(std::string_view a, std::string_view b) const;

  const icu::Collator& icu_collator() const { return *collator_; }

 private:
  std::string locale_;
  CollatorOptions options_;
  std::unique_ptr<const icu::Collator> collator_;
};

// Builds the collator for a BCP-47 locale text ("" gives the root collation). Collation type
// (co), case first (kf) and numeric ordering (kn) come from the locale; ks, ka and kc set the
// options, with fall-backs for values they do not know; kb, kr, kv and other keys are ignored.
// Fails with InvalidParameter "Invalid BCP-47 locale string: {}",
// "Failed to create default ICU collator: {}" or "Failed to create ICU collator: {}".
Result<std::shared_ptr<const Collator>> create_collator(std::string_view locale);

// The order of a stored key relative to a query. In prefix mode a query with fewer bytes than
// the key is compared with the key cut after as many characters as the query has.
std::weak_ordering compare_with_collator(std::string_view key, std::string_view query, bool prefix,
                                         const Collator& collator);

// The diagnostic target of collator construction (mdx/utils/diagnostics.h).
inline constexpr std::string_view kCollatorDiagnosticTarget = "mdx::utils::icu_wrapper";

}  // namespace mdx

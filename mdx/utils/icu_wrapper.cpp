#include "mdx/utils/icu_wrapper.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include <unicode/coll.h>
#include <unicode/localebuilder.h>
#include <unicode/locid.h>
#include <unicode/strenum.h>
#include <unicode/stringpiece.h>
#include <unicode/utypes.h>

#include "mdx/utils/diagnostics.h"
#include "platform/text/utf8.h"

namespace mdx {

namespace text = ::quillory::text;

namespace {

// Building a collator from ICU's data costs more than decoding the indexes of a small
// dictionary, so the first collator built for each locale text is kept as a prototype and later
// requests get clones of it. Each caller still owns its own ICU collator. The number of kept
// locales is bounded, since the texts come from dictionary headers.
class CollatorPrototypes {
 public:
  static constexpr size_t kMaxLocales = 32;

  std::unique_ptr<icu::Collator> clone_of(const std::string& locale) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = prototypes_.find(locale);
    if (it == prototypes_.end()) return nullptr;
    return std::unique_ptr<icu::Collator>(it->second->clone());
  }

  void keep(const std::string& locale, const icu::Collator& collator) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (prototypes_.size() >= kMaxLocales || prototypes_.count(locale) != 0) return;
    std::unique_ptr<icu::Collator> copy(collator.clone());
    if (copy) prototypes_.emplace(locale, std::move(copy));
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<icu::Collator>> prototypes_;
};

// Never destroyed, so readers closed during exit still find it.
CollatorPrototypes& prototypes() {
  static CollatorPrototypes* kept = new CollatorPrototypes();
  return *kept;
}

// Formats only when a sink listens; `make` returns the text.
template <typename MakeText>
void diag(DiagnosticLevel level, MakeText&& make) {
  emit_diagnostic_lazily(level, kCollatorDiagnosticTarget, std::forward<MakeText>(make));
}

const char* strength_name(CollatorStrength s) {
  switch (s) {
    case CollatorStrength::kPrimary: return "primary";
    case CollatorStrength::kSecondary: return "secondary";
    case CollatorStrength::kTertiary: return "tertiary";
    case CollatorStrength::kQuaternary: return "quaternary";
    case CollatorStrength::kIdentical: return "identical";
  }
  return "?";
}

std::string describe_options(const CollatorOptions& o) {
  std::string s = "strength=";
  s += o.strength ? strength_name(*o.strength) : "unset";
  s += ", alternate=";
  s += !o.alternate_handling ? "unset"
       : *o.alternate_handling == AlternateHandling::kShifted ? "shifted"
                                                               : "non-ignorable";
  s += ", case_level=";
  s += !o.case_level ? "unset" : *o.case_level ? "on" : "off";
  return s;
}

UColAttributeValue to_icu(CollatorStrength s) {
  switch (s) {
    case CollatorStrength::kPrimary: return UCOL_PRIMARY;
    case CollatorStrength::kSecondary: return UCOL_SECONDARY;
    case CollatorStrength::kTertiary: return UCOL_TERTIARY;
    case CollatorStrength::kQuaternary: return UCOL_QUATERNARY;
    case CollatorStrength::kIdentical: return UCOL_IDENTICAL;
  }
  return UCOL_DEFAULT;
}

// Acts on one -u- keyword: ks, ka and kc set options; the others are left to the collator's
// preferences or ignored.
void apply_keyword(const std::string& key, const std::string& value, CollatorOptions& options) {
  diag(DiagnosticLevel::kDebug,
       [&] { return "Processing Unicode extension: " + key + "=" + value; });
  if (key == "ks") {
    if (value == "level1") options.strength = CollatorStrength::kPrimary;
    else if (value == "level2") options.strength = CollatorStrength::kSecondary;
    else if (value == "level3") options.strength = CollatorStrength::kTertiary;
    else if (value == "level4") options.strength = CollatorStrength::kQuaternary;
    else if (value == "identic") options.strength = CollatorStrength::kIdentical;
    else {
      options.strength = CollatorStrength::kPrimary;
      diag(DiagnosticLevel::kWarning,
           [&] { return "Unknown strength value: " + value + ", using Primary"; });
    }
  } else if (key == "ka") {
    if (value == "shifted") {
      options.alternate_handling = AlternateHandling::kShifted;
    } else {
      options.alternate_handling = AlternateHandling::kNonIgnorable;
      if (value != "noignore" && value != "non-ignorable")
        diag(DiagnosticLevel::kWarning, [&] {
          return "Unknown alternate handling value: " + value + ", using NonIgnorable";
        });
    }
  } else if (key == "kc") {
    if (value == "true" || value == "yes" || value == "on") {
      options.case_level = true;
    } else if (value == "false" || value == "no" || value == "off") {
      options.case_level = false;
    } else {
      options.case_level = true;
      diag(DiagnosticLevel::kWarning,
           [&] { return "Unknown case level value: " + value + ", using On"; });
    }
  } else if (key == "co") {
    diag(DiagnosticLevel::kDebug,
         [&] { return "Collation type " + value + " is left to the collator's preferences"; });
  } else if (key == "kf" || key == "kn" || key == "kb") {
    diag(DiagnosticLevel::kDebug,
         [&] { return "Extension key " + key + " is left to the collator's preferences"; });
  } else if (key == "kr") {
    diag(DiagnosticLevel::kWarning,
         [&] { return "Script reordering (kr=" + value + ") is not supported and is ignored"; });
  } else if (key == "kv") {
    diag(DiagnosticLevel::kWarning,
         [&] { return "Variable top (kv=" + value + ") is not supported and is ignored"; });
  } else {
    diag(DiagnosticLevel::kDebug,
         [&] { return "Ignoring unsupported or unknown Unicode extension key: " + key; });
  }
}

// The preferences the collator is built from: language, script, region and the co, kf and kn
// keywords. The other keywords are left out so that ICU does not apply them itself (ks, ka and
// kc come in as options; kb, kr and kv have no effect).
Result<icu::Locale, std::string> collator_preferences(const icu::Locale& parsed) {
  UErrorCode status = U_ZERO_ERROR;
  icu::LocaleBuilder builder;
  builder.setLanguage(parsed.getLanguage())
      .setScript(parsed.getScript())
      .setRegion(parsed.getCountry());
  for (const char* key : {"co", "kf", "kn"}) {
    UErrorCode value_status = U_ZERO_ERROR;
    std::string value = parsed.getUnicodeKeywordValue<std::string>(key, value_status);
    if (U_SUCCESS(value_status) && !value.empty()) builder.setUnicodeLocaleKeyword(key, value);
  }
  icu::Locale prefs = builder.build(status);
  if (U_FAILURE(status)) return Err(std::string(u_errorName(status)));
  return prefs;
}

Result<void, std::string> apply_options(icu::Collator& collator, const CollatorOptions& o) {
  UErrorCode status = U_ZERO_ERROR;
  if (o.strength) collator.setAttribute(UCOL_STRENGTH, to_icu(*o.strength), status);
  if (o.alternate_handling)
    collator.setAttribute(UCOL_ALTERNATE_HANDLING,
                          *o.alternate_handling == AlternateHandling::kShifted ? UCOL_SHIFTED
                                                                              : UCOL_NON_IGNORABLE,
                          status);
  if (o.case_level) collator.setAttribute(UCOL_CASE_LEVEL, *o.case_level ? UCOL_ON : UCOL_OFF, status);
  if (U_FAILURE(status)) return Err(std::string(u_errorName(status)));
  return {};
}

std::string locale_id(const icu::Locale& locale) {
  const char* name = locale.getName();
  return name ? name : "";
}

Result<std::shared_ptr<const Collator>> create_root_collator() {
  std::unique_ptr<icu::Collator> collator = prototypes().clone_of(std::string());
  if (!collator) {
    UErrorCode status = U_ZERO_ERROR;
    collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !collator) {
      const std::string error = u_errorName(status);
      diag(DiagnosticLevel::kError, [&] { return "Failed to create default collator: " + error; });
      return Err(MdxError::invalid_parameter("Failed to create default ICU collator: " + error));
    }
    prototypes().keep(std::string(), *collator);
  }
  return std::shared_ptr<const Collator>(
      std::make_shared<Collator>(std::string(), CollatorOptions{}, std::move(collator)));
}

}  // namespace

Collator::Collator(std::string locale, CollatorOptions options,
                   std::unique_ptr<icu::Collator> collator)
    : locale_(std::move(locale)), options_(options), collator_(std::move(collator)) {}

Collator::~Collator() = default;

std::weak_ordering Collator::compare(std::string_view a, std::string_view b) const {
  constexpr size_t kMaxIcuLength = std::numeric_limits<int32_t>::max();
  if (a.size() > kMaxIcuLength || b.size() > kMaxIcuLength) return a <=> b;
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult r = collator_->compareUTF8(
      icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
      icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
  // Only an allocation failure inside ICU gets here; byte order keeps the answer total.
  if (U_FAILURE(status)) return a <=> b;
  if (r == UCOL_LESS) return std::weak_ordering::less;
  if (r == UCOL_GREATER) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

Result<std::shared_ptr<const Collator>> create_collator(std::string_view locale_text) {
  const std::string text(locale_text);
  diag(DiagnosticLevel::kInfo, [&] { return "Creating collator for locale: " + text; });
  if (text.empty()) return create_root_collator();

  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale parsed = icu::Locale::forLanguageTag(text, status);
  if (U_FAILURE(status) || parsed.isBogus()) {
    const std::string error = U_FAILURE(status) ? u_errorName(status) : "bogus locale";
    diag(DiagnosticLevel::kError,
         [&] { return "Failed to parse locale '" + text + "': " + error; });
    return Err(MdxError::invalid_parameter("Invalid BCP-47 locale string: " + text::utf8_excerpt(text)));
  }
  diag(DiagnosticLevel::kDebug, [&] { return "Parsed locale: " + locale_id(parsed); });

  CollatorOptions options;
  std::unique_ptr<icu::StringEnumeration> keys(parsed.createUnicodeKeywords(status));
  if (U_SUCCESS(status) && keys) {
    const char* key;
    while ((key = keys->next(nullptr, status)) != nullptr && U_SUCCESS(status)) {
      UErrorCode value_status = U_ZERO_ERROR;
      std::string value = parsed.getUnicodeKeywordValue<std::string>(key, value_status);
      if (U_FAILURE(value_status)) value.clear();
      apply_keyword(key, value, options);
    }
  }

  auto fail = [&](const std::string& error) -> Result<std::shared_ptr<const Collator>> {
    diag(DiagnosticLevel::kError, [&] { return "Failed to create collator: " + error; });
    return Err(MdxError::invalid_parameter("Failed to create ICU collator: " + error));
  };

  auto prefs = collator_preferences(parsed);
  if (!prefs) return fail(prefs.error());
  diag(DiagnosticLevel::kInfo, [&] {
    return "Creating collator with preferences: " + locale_id(*prefs) +
           " and options: " + describe_options(options);
  });

  std::unique_ptr<icu::Collator> collator = prototypes().clone_of(text);
  if (!collator) {
    status = U_ZERO_ERROR;
    collator.reset(icu::Collator::createInstance(*prefs, status));
    if (U_FAILURE(status) || !collator) return fail(u_errorName(status));
    if (auto applied = apply_options(*collator, options); !applied) return fail(applied.error());
    prototypes().keep(text, *collator);
  }

  diag(DiagnosticLevel::kInfo,
       [&] { return "Successfully created collator for locale: " + text; });
  return std::shared_ptr<const Collator>(
      std::make_shared<Collator>(text, options, std::move(collator)));
}

std::weak_ordering compare_with_collator(std::string_view key, std::string_view query, bool prefix,
                                         const Collator& collator) {
  if (prefix && query.size() < key.size()) {
    key = key.substr(0, text::skip_code_points(key, 0, text::count_code_points(query)));
  }
  return collator.compare(key, query);
}

}  // namespace mdx

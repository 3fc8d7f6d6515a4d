// One replace-all pass of an expression over a text, shared by the entry page rewriting and the
// text extraction: their expressions are constants built once per process, so a failure (an
// expression that did not build, a match limit on a hostile record) leaves the text as it was
// rather than losing the record.
//
// Thread safety: pure functions; a Regex may be matched from any number of threads at once.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "app/base/regex.h"

namespace quillory {

// The compiled expression, or null when it did not build.
inline const Regex* shared_regex(const RegexResult<Regex>& compiled) {
  return compiled.has_value() ? &compiled.value() : nullptr;
}

// Every match of re in text replaced by what fn(const RegexMatch&, std::string& out) appends;
// the text unchanged when re is null or the matcher fails.
template <typename Fn>
std::string replace_pass(const Regex* re, std::string_view text, Fn&& fn) {
  if (re == nullptr) return std::string(text);
  RegexResult<std::string> out = re->replace_all_with(text, std::forward<Fn>(fn));
  if (!out.has_value()) return std::string(text);
  return std::move(out).value();
}

}  // namespace quillory

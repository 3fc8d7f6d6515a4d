// Regex: a compiled PCRE2 (8-bit) pattern over UTF-8 text, with Unicode-aware classes
// (\b \s \d \w follow Unicode properties), optional case-insensitive matching, JIT when the
// library offers it, and match/depth/heap limits so that a runaway user pattern ends with a
// limit error instead of hanging its thread.
//
// Subjects are UTF-8; an invalid sequence in a subject never matches anything but does not
// stop the search (the bytes around it are searched as usual, and replace-all copies it).
//
// Thread safety: a Regex is immutable after compile(). Every const member function may be
// called on one Regex from any number of threads at once; match data is taken per call from a
// small pool owned by the calling thread, so nested calls (a replace-all callback that runs
// another, or the same, Regex) are safe too. Moving or destroying a Regex must not race with
// its use. RegexMatch is a plain value that views the subject it came from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/os/result.h"

struct pcre2_real_code_8;
struct pcre2_real_match_context_8;
struct pcre2_real_match_data_8;

namespace quillory {

enum class RegexErrorKind {
  kCompile,        // the pattern does not compile
  kLimitExceeded,  // a match, depth, heap or JIT stack limit ended the search
  kMatch,          // any other failure reported by the matcher
};

struct RegexError {
  RegexErrorKind kind = RegexErrorKind::kMatch;
  int code = 0;            // the PCRE2 error code
  std::string message;     // PCRE2's own text, e.g. "missing closing parenthesis"
  std::size_t offset = 0;  // kCompile: byte offset in the pattern where compiling stopped

  bool limit_exceeded() const { return kind == RegexErrorKind::kLimitExceeded; }
  // kCompile: "<message> at offset <offset>"; otherwise the message.
  std::string describe() const;
};

template <typename T>
using RegexResult = Result<T, RegexError>;

struct RegexOptions {
  bool caseless = false;   // like (?i): Unicode simple case folding
  bool dotall = false;     // like (?s)
  bool multiline = false;  // like (?m)
  bool jit = true;         // JIT-compile when available; the interpreter otherwise
  // Limits against runaway patterns (PCRE2's defaults are far too generous for user input).
  uint32_t match_limit = 10'000'000;
  uint32_t depth_limit = 1'000'000;
  uint32_t heap_limit_kib = 64 * 1024;
};

// One match: group 0 is the whole match, groups 1.. the capture groups. The views point into
// the subject that was searched, so the match must not outlive it.
class RegexMatch {
 public:
  RegexMatch() = default;

  // Number of groups, group 0 included.
  std::size_t size() const { return spans_.size() / 2; }
  // True when group i took part in the match.
  bool matched(std::size_t i) const;
  // The text of group i; empty when it did not take part or does not exist.
  std::string_view group(std::size_t i) const;
  std::string_view operator[](std::size_t i) const { return group(i); }
  // Byte offsets of group i in the subject; std::string_view::npos when it did not take part.
  std::size_t start(std::size_t i = 0) const;
  std::size_t end(std::size_t i = 0) const;

 private:
  friend class Regex;
  void assign(std::string_view subject, const std::size_t* ovector, std::size_t pairs);

  std::string_view subject_;
  std::vector<std::size_t> spans_;  // start, end per group
};

class Regex {
 public:
  static RegexResult<Regex> compile(std::string_view pattern, const RegexOptions& options = {});

  Regex(Regex&& other) noexcept;
  Regex& operator=(Regex&& other) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;
  ~Regex();

  const std::string& pattern() const { return pattern_; }
  // Number of capture groups, group 0 not counted.
  std::size_t capture_count() const { return capture_count_; }
  bool jit_compiled() const { return jit_; }

  // True when the pattern matches anywhere in subject.
  RegexResult<bool> search(std::string_view subject) const;
  // True when the pattern matches the whole subject.
  RegexResult<bool> full_match(std::string_view subject) const;
  // The leftmost match that starts at or after byte offset `start` (the text before `start`
  // still counts for look-behind and \b); none when there is none.
  RegexResult<std::optional<RegexMatch>> find(std::string_view subject,
                                              std::size_t start = 0) const;

  // Replaces every non-overlapping match, left to right, by `replacement`, in which $n, ${n}
  // and ${name} stand for a capture group and $$ for a dollar sign; the text between matches
  // is copied unchanged.
  RegexResult<std::string> replace_all(std::string_view subject,
                                       std::string_view replacement) const;

  // Replace-all where fn(const RegexMatch&, std::string& out) appends the replacement of each
  // match to out. An empty match is followed by a search one character further on, as in Perl.
  template <typename Fn>
  RegexResult<std::string> replace_all_with(std::string_view subject, Fn&& fn) const {
    using F = std::remove_reference_t<Fn>;
    return replace_all_impl(
        subject,
        [](void* ctx, const RegexMatch& m, std::string& out) { (*static_cast<F*>(ctx))(m, out); },
        const_cast<void*>(static_cast<const void*>(&fn)));
  }

 private:
  using Appender = void (*)(void* ctx, const RegexMatch& m, std::string& out);

  Regex(std::string pattern, pcre2_real_code_8* code, pcre2_real_match_context_8* context,
        std::size_t capture_count, bool jit);

  RegexResult<std::string> replace_all_impl(std::string_view subject, Appender append,
                                            void* ctx) const;
  // Runs one match; returns PCRE2's code (> 0 on a match, PCRE2_ERROR_NOMATCH, or an error).
  int run(std::string_view subject, std::size_t start, uint32_t options,
          pcre2_real_match_data_8* match_data) const;

  std::string pattern_;
  pcre2_real_code_8* code_ = nullptr;
  pcre2_real_match_context_8* context_ = nullptr;
  std::size_t capture_count_ = 0;
  bool jit_ = false;
};

}  // namespace quillory

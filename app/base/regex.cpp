#include "app/base/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>

#include "platform/text/utf8.h"

namespace quillory {
namespace {

constexpr uint32_t kMinPoolPairs = 32;  // covers every pattern with up to 31 groups
constexpr std::size_t kMaxPooled = 8;   // match data kept per thread between calls
constexpr std::size_t kJitStackStart = 32 * 1024;
constexpr std::size_t kJitStackMax = 1024 * 1024;

std::string error_text(int code) {
  PCRE2_UCHAR buf[256];
  int n = pcre2_get_error_message(code, buf, sizeof buf);
  if (n < 0) return "regular expression error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

RegexError match_error(int code) {
  RegexError err;
  switch (code) {
    case PCRE2_ERROR_MATCHLIMIT:
    case PCRE2_ERROR_DEPTHLIMIT:
    case PCRE2_ERROR_HEAPLIMIT:
    case PCRE2_ERROR_JIT_STACKLIMIT:
      err.kind = RegexErrorKind::kLimitExceeded;
      break;
    default:
      err.kind = RegexErrorKind::kMatch;
  }
  err.code = code;
  err.message = error_text(code);
  return err;
}

RegexError out_of_memory() { return match_error(PCRE2_ERROR_NOMEMORY); }

// Match data is per call, but allocating it for every call costs more than a short match, so
// each thread keeps a few between calls. A lease takes one (or makes one) and gives it back.
struct MatchDataPool {
  std::vector<pcre2_match_data*> free_list;
  ~MatchDataPool() {
    for (pcre2_match_data* md : free_list) pcre2_match_data_free(md);
  }
};

MatchDataPool& thread_pool() {
  thread_local MatchDataPool pool;
  return pool;
}

class MatchDataLease {
 public:
  explicit MatchDataLease(uint32_t pairs) {
    auto& list = thread_pool().free_list;
    if (!list.empty() && pcre2_get_ovector_count(list.back()) >= pairs) {
      md_ = list.back();
      list.pop_back();
      return;
    }
    md_ = pcre2_match_data_create(std::max(pairs, kMinPoolPairs), nullptr);
  }
  ~MatchDataLease() {
    if (md_ == nullptr) return;
    auto& list = thread_pool().free_list;
    if (list.size() < kMaxPooled) {
      list.push_back(md_);
    } else {
      pcre2_match_data_free(md_);
    }
  }
  MatchDataLease(const MatchDataLease&) = delete;
  MatchDataLease& operator=(const MatchDataLease&) = delete;

  pcre2_match_data* get() const { return md_; }

 private:
  pcre2_match_data* md_ = nullptr;
};

// The JIT stack of the calling thread. A match context may be shared by threads only while
// nobody changes it, so the context holds this callback rather than one stack; PCRE2 calls it
// at the start of every JIT match, on the matching thread.
pcre2_jit_stack* thread_jit_stack(void*) {
  struct Holder {
    pcre2_jit_stack* stack = nullptr;
    bool tried = false;
    ~Holder() {
      if (stack != nullptr) pcre2_jit_stack_free(stack);
    }
  };
  thread_local Holder holder;
  if (!holder.tried) {
    holder.tried = true;
    holder.stack = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
  }
  return holder.stack;  // null: PCRE2 falls back to its small machine-stack area
}

// One character further on from pos; past the end, one byte further.
std::size_t next_char(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return pos + 1;
  text::next_code_point(s, pos);
  return pos;
}

PCRE2_SPTR subject_ptr(std::string_view s) {
  static const char kEmpty[1] = {0};
  return reinterpret_cast<PCRE2_SPTR>(s.data() != nullptr ? s.data() : kEmpty);
}

}  // namespace

std::string RegexError::describe() const {
  if (kind == RegexErrorKind::kCompile) {
    return message + " at offset " + std::to_string(offset);
  }
  return message;
}

bool RegexMatch::matched(std::size_t i) const {
  return i < size() && spans_[2 * i] != PCRE2_UNSET;
}

std::string_view RegexMatch::group(std::size_t i) const {
  if (!matched(i)) return {};
  std::size_t s = spans_[2 * i], e = spans_[2 * i + 1];
  // \K inside a look-ahead can report an end before the start; such a group reads as empty.
  if (e < s || e > subject_.size()) return {};
  return subject_.substr(s, e - s);
}

std::size_t RegexMatch::start(std::size_t i) const {
  return matched(i) ? spans_[2 * i] : std::string_view::npos;
}

std::size_t RegexMatch::end(std::size_t i) const {
  return matched(i) ? spans_[2 * i + 1] : std::string_view::npos;
}

void RegexMatch::assign(std::string_view subject, const std::size_t* ovector, std::size_t pairs) {
  subject_ = subject;
  spans_.assign(ovector, ovector + 2 * pairs);
}

Regex::Regex(std::string pattern, pcre2_code* code, pcre2_match_context* context,
             std::size_t capture_count, bool jit)
    : pattern_(std::move(pattern)),
      code_(code),
      context_(context),
      capture_count_(capture_count),
      jit_(jit) {}

Regex::Regex(Regex&& other) noexcept
    : pattern_(std::move(other.pattern_)),
      code_(std::exchange(other.code_, nullptr)),
      context_(std::exchange(other.context_, nullptr)),
      capture_count_(other.capture_count_),
      jit_(other.jit_) {}

Regex& Regex::operator=(Regex&& other) noexcept {
  if (this != &other) {
    pcre2_code_free(code_);
    pcre2_match_context_free(context_);
    pattern_ = std::move(other.pattern_);
    code_ = std::exchange(other.code_, nullptr);
    context_ = std::exchange(other.context_, nullptr);
    capture_count_ = other.capture_count_;
    jit_ = other.jit_;
  }
  return *this;
}

Regex::~Regex() {
  pcre2_code_free(code_);
  pcre2_match_context_free(context_);
}

RegexResult<Regex> Regex::compile(std::string_view pattern, const RegexOptions& options) {
  // MATCH_INVALID_UTF: a stray byte in a record must not make the whole search fail.
  // NEVER_BACKSLASH_C: \C could stop inside a character, which UTF mode leaves undefined.
  uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_NEVER_BACKSLASH_C;
  if (options.caseless) flags |= PCRE2_CASELESS;
  if (options.dotall) flags |= PCRE2_DOTALL;
  if (options.multiline) flags |= PCRE2_MULTILINE;

  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* compiled = pcre2_compile(subject_ptr(pattern), pattern.size(), flags, &code,
                                       &offset, nullptr);
  if (compiled == nullptr) {
    RegexError err;
    err.kind = RegexErrorKind::kCompile;
    err.code = code;
    err.message = error_text(code);
    err.offset = offset;
    return Err(std::move(err));
  }

  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  if (context == nullptr) {
    pcre2_code_free(compiled);
    return Err(out_of_memory());
  }
  pcre2_set_match_limit(context, options.match_limit);
  pcre2_set_depth_limit(context, options.depth_limit);
  pcre2_set_heap_limit(context, options.heap_limit_kib);

  bool jit = false;
  if (options.jit) {
    uint32_t available = 0;
    if (pcre2_config(PCRE2_CONFIG_JIT, &available) >= 0 && available != 0) {
      jit = pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE) == 0;
    }
    if (jit) pcre2_jit_stack_assign(context, thread_jit_stack, nullptr);
  }

  uint32_t captures = 0;
  pcre2_pattern_info(compiled, PCRE2_INFO_CAPTURECOUNT, &captures);
  return Regex(std::string(pattern), compiled, context, captures, jit);
}

int Regex::run(std::string_view subject, std::size_t start, uint32_t options,
               pcre2_match_data* match_data) const {
  return pcre2_match(code_, subject_ptr(subject), subject.size(), start, options, match_data,
                     context_);
}

RegexResult<bool> Regex::search(std::string_view subject) const {
  MatchDataLease md(1);
  if (md.get() == nullptr) return Err(out_of_memory());
  int rc = run(subject, 0, 0, md.get());
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  if (rc < 0) return Err(match_error(rc));
  return true;
}

RegexResult<bool> Regex::full_match(std::string_view subject) const {
  MatchDataLease md(1);
  if (md.get() == nullptr) return Err(out_of_memory());
  // Anchoring at match time makes PCRE2 use its interpreter; the limits still apply.
  int rc = run(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED, md.get());
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  if (rc < 0) return Err(match_error(rc));
  return true;
}

RegexResult<std::optional<RegexMatch>> Regex::find(std::string_view subject,
                                                   std::size_t start) const {
  if (start > subject.size()) return std::optional<RegexMatch>();
  const uint32_t pairs = static_cast<uint32_t>(capture_count_ + 1);
  MatchDataLease md(pairs);
  if (md.get() == nullptr) return Err(out_of_memory());
  int rc = run(subject, start, 0, md.get());
  if (rc == PCRE2_ERROR_NOMATCH) return std::optional<RegexMatch>();
  if (rc < 0) return Err(match_error(rc));
  RegexMatch m;
  m.assign(subject, pcre2_get_ovector_pointer(md.get()), pairs);
  return std::optional<RegexMatch>(std::move(m));
}

RegexResult<std::string> Regex::replace_all(std::string_view subject,
                                            std::string_view replacement) const {
  MatchDataLease md(static_cast<uint32_t>(capture_count_ + 1));
  if (md.get() == nullptr) return Err(out_of_memory());
  const uint32_t options =
      PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | PCRE2_SUBSTITUTE_UNSET_EMPTY;
  std::string out(subject.size() + subject.size() / 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    PCRE2_SIZE out_len = out.size();
    int rc = pcre2_substitute(code_, subject_ptr(subject), subject.size(), 0, options, md.get(),
                              context_, subject_ptr(replacement), replacement.size(),
                              reinterpret_cast<PCRE2_UCHAR*>(out.data()), &out_len);
    if (rc >= 0) {
      out.resize(out_len);
      return out;
    }
    if (rc != PCRE2_ERROR_NOMEMORY || attempt > 0) return Err(match_error(rc));
    out.assign(out_len, '\0');  // out_len now holds the size needed, terminator included
  }
  return Err(out_of_memory());
}

RegexResult<std::string> Regex::replace_all_impl(std::string_view subject, Appender append,
                                                 void* ctx) const {
  const uint32_t pairs = static_cast<uint32_t>(capture_count_ + 1);
  MatchDataLease md(pairs);
  if (md.get() == nullptr) return Err(out_of_memory());
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());

  std::string out;
  RegexMatch m;
  bool any = false;
  std::size_t copied = 0;  // subject[0, copied) is in out
  std::size_t pos = 0;     // where the next search starts
  bool after_empty = false;
  while (pos <= subject.size()) {
    // After an empty match, first look for a non-empty one at the same place; failing that,
    // move on one character.
    uint32_t options = after_empty ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
    int rc = run(subject, pos, options, md.get());
    if (rc == PCRE2_ERROR_NOMATCH) {
      if (!after_empty) break;
      after_empty = false;
      pos = next_char(subject, pos);
      continue;
    }
    if (rc < 0) return Err(match_error(rc));
    // A match never starts before the search position, so it never reaches back into the text
    // already replaced; clamp anyway so that no \K trick can make the copy run backwards.
    std::size_t s = std::max<std::size_t>(ov[0], copied);
    std::size_t e = std::max<std::size_t>(ov[1], s);
    if (!any) {
      out.reserve(subject.size() + subject.size() / 8 + 16);
      any = true;
    }
    out.append(subject.data() + copied, s - copied);
    m.assign(subject, ov, pairs);
    append(ctx, m, out);
    copied = e;
    after_empty = (s == e);
    pos = std::max(pos, e);
  }
  if (!any) return std::string(subject);
  out.append(subject.data() + copied, subject.size() - copied);
  return out;
}

}  // namespace quillory

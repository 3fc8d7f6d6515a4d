#include "mdx/utils/icu_converter.h"

#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/utf16.h>

#include <array>
#include <utility>

#include "platform/text/utf8.h"

namespace mdx {

namespace text = ::quillory::text;

namespace {

// Callback state of one thread's converters.
struct CallbackState {
  bool had_error = false;
};

void U_CALLCONV to_u_replace(const void* context, UConverterToUnicodeArgs* args, const char*,
                             int32_t, UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;
  static_cast<CallbackState*>(const_cast<void*>(context))->had_error = true;
  *err = U_ZERO_ERROR;
  static const UChar kRepl = 0xFFFD;
  ucnv_cbToUWriteUChars(args, &kRepl, 1, 0, err);
}

void U_CALLCONV from_u_ncr(const void* context, UConverterFromUnicodeArgs* args,
                           const UChar* units, int32_t length, UChar32 cp,
                           UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;
  static_cast<CallbackState*>(const_cast<void*>(context))->had_error = true;
  UCNV_FROM_U_CALLBACK_ESCAPE(UCNV_ESCAPE_XML_DEC, args, units, length, cp, reason, err);
}

// Each thread opens a converter once per encoding it meets and keeps it.
struct ThreadConverters {
  std::array<UConverter*, kEncodingIdCount> cnv{};
  std::array<bool, kEncodingIdCount> failed{};
  CallbackState state;

  ~ThreadConverters() {
    for (UConverter* c : cnv)
      if (c) ucnv_close(c);
  }

  UConverter* get(EncodingId id, const char* icu_name) {
    size_t i = static_cast<size_t>(id);
    if (cnv[i] || failed[i]) return cnv[i];
    UErrorCode err = U_ZERO_ERROR;
    UConverter* c = ucnv_open(icu_name, &err);
    if (U_SUCCESS(err)) {
      ucnv_setToUCallBack(c, to_u_replace, &state, nullptr, nullptr, &err);
      ucnv_setFromUCallBack(c, from_u_ncr, &state, nullptr, nullptr, &err);
    }
    if (U_FAILURE(err)) {
      if (c) ucnv_close(c);
      failed[i] = true;
      return nullptr;
    }
    cnv[i] = c;
    return c;
  }
};

ThreadConverters& thread_converters() {
  thread_local ThreadConverters converters;
  return converters;
}

// Appends UTF-16 units as UTF-8 (units come from ICU and are well formed).
void append_utf16_units(const UChar* u, int32_t n, std::string& out) {
  int32_t i = 0;
  while (i < n) {
    UChar32 cp;
    U16_NEXT(u, i, n, cp);
    text::append_utf8(out, static_cast<char32_t>(cp));
  }
}

// UTF-8 text to UTF-16 units; malformed input bytes become U+FFFD.
std::u16string to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  text::for_each_code_point(text, [&out](char32_t cp) {
    if (cp <= 0xFFFF) {
      out.push_back(static_cast<char16_t>(cp));
    } else {
      out.push_back(static_cast<char16_t>(U16_LEAD(cp)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(cp)));
    }
  });
  return out;
}

}  // namespace

ConverterPtr open_strict_converter(const char* name) {
  UErrorCode err = U_ZERO_ERROR;
  ConverterPtr cnv(ucnv_open(name, &err));
  if (U_FAILURE(err)) return nullptr;
  ucnv_setToUCallBack(cnv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  ucnv_setFromUCallBack(cnv.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  return U_FAILURE(err) ? nullptr : std::move(cnv);
}

int32_t strict_decode_one(UConverter* cnv, const char* bytes, int32_t len) {
  UChar buf[4];
  UErrorCode err = U_ZERO_ERROR;
  ucnv_resetToUnicode(cnv);
  int32_t n = ucnv_toUChars(cnv, buf, 4, bytes, len, &err);
  if (U_FAILURE(err) || n < 1 || n > 2) return -1;
  UChar32 cp;
  int32_t i = 0;
  U16_NEXT(buf, i, n, cp);
  if (i != n || U_IS_SURROGATE(cp)) return -1;
  return cp;
}

bool decode_with_icu(std::string_view bytes, EncodingId id, const char* icu_name, std::string& out) {
  ThreadConverters& tc = thread_converters();
  UConverter* cnv = tc.get(id, icu_name);
  if (!cnv) {
    // No converter (ICU data missing): keep ASCII, replace the rest.
    bool clean = true;
    for (char ch : bytes) {
      if (static_cast<uint8_t>(ch) < 0x80) {
        out.push_back(ch);
      } else {
        out += text::kReplacementUtf8;
        clean = false;
      }
    }
    return clean;
  }
  ucnv_resetToUnicode(cnv);
  tc.state.had_error = false;
  UChar buf[1024];
  const char* src = bytes.data();
  const char* src_end = src + bytes.size();
  for (;;) {
    UChar* dst = buf;
    UErrorCode err = U_ZERO_ERROR;
    ucnv_toUnicode(cnv, &dst, buf + 1024, &src, src_end, nullptr, /*flush=*/true, &err);
    append_utf16_units(buf, static_cast<int32_t>(dst - buf), out);
    if (err == U_BUFFER_OVERFLOW_ERROR) continue;
    if (U_FAILURE(err)) {
      out += text::kReplacementUtf8;
      tc.state.had_error = true;
    }
    break;
  }
  return !tc.state.had_error;
}

bool encode_with_icu(std::string_view text, EncodingId id, const char* icu_name, std::string& out) {
  ThreadConverters& tc = thread_converters();
  UConverter* cnv = tc.get(id, icu_name);
  if (!cnv) {
    bool clean = true;
    text::for_each_code_point(text, [&](char32_t cp) {
      if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
      } else {
        append_character_reference(out, cp);
        clean = false;
      }
    });
    return clean;
  }
  std::u16string units = to_utf16(text);
  ucnv_resetFromUnicode(cnv);
  tc.state.had_error = false;
  char buf[1024];
  const UChar* src = reinterpret_cast<const UChar*>(units.data());
  const UChar* src_end = src + units.size();
  for (;;) {
    char* dst = buf;
    UErrorCode err = U_ZERO_ERROR;
    ucnv_fromUnicode(cnv, &dst, buf + sizeof buf, &src, src_end, nullptr, /*flush=*/true, &err);
    out.append(buf, static_cast<size_t>(dst - buf));
    if (err == U_BUFFER_OVERFLOW_ERROR) continue;
    if (U_FAILURE(err)) tc.state.had_error = true;
    break;
  }
  return !tc.state.had_error;
}

}  // namespace mdx

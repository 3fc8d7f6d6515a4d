#include "mdx/utils/encoding.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <bit>
#include <array>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mdx/readers/db_header.h"
#include "mdx/utils/utils.h"

namespace mdx {
namespace {

constexpr std::string_view kDiagnosticTarget = "mdx::storage::reader_helper";

enum class Kind : uint8_t {
  kUtf8,
  kUtf16Le,
  kUtf16Be,
  kSingleByte,  // a 128-entry table for 0x80..0xFF, built from ICU
  kGb18030,     // GBK and gb18030: our decoder over tables built from ICU's gb18030
  kBig5,        // our decoder over a table built from ICU's Big5-HKSCS
  kIcu,         // an ICU converter per thread
  kReplacement,
  kXUserDefined,
};

struct EncodingInfo {
  EncodingId id;
  const char* name;
  Kind kind;
  const char* icu_name;
};

// In EncodingId order.
constexpr EncodingInfo kEncodings[] = {
    {EncodingId::kUtf8, "UTF-8", Kind::kUtf8, nullptr},
    {EncodingId::kIbm866, "IBM866", Kind::kSingleByte, "ibm-866_P100-1995"},
    {EncodingId::kIso8859_2, "ISO-8859-2", Kind::kSingleByte, "ibm-912_P100-1995"},
    {EncodingId::kIso8859_3, "ISO-8859-3", Kind::kSingleByte, "ibm-913_P100-2000"},
    {EncodingId::kIso8859_4, "ISO-8859-4", Kind::kSingleByte, "ibm-914_P100-1995"},
    {EncodingId::kIso8859_5, "ISO-8859-5", Kind::kSingleByte, "ibm-915_P100-1995"},
    {EncodingId::kIso8859_6, "ISO-8859-6", Kind::kSingleByte, "ibm-1089_P100-1995"},
    {EncodingId::kIso8859_7, "ISO-8859-7", Kind::kSingleByte, "ibm-9005_X110-2007"},
    {EncodingId::kIso8859_8, "ISO-8859-8", Kind::kSingleByte, "ibm-5012_P100-1999"},
    {EncodingId::kIso8859_8I, "ISO-8859-8-I", Kind::kSingleByte, "ibm-5012_P100-1999"},
    {EncodingId::kIso8859_10, "ISO-8859-10", Kind::kSingleByte, "iso-8859_10-1998"},
    {EncodingId::kIso8859_13, "ISO-8859-13", Kind::kSingleByte, "ibm-921_P100-1995"},
    {EncodingId::kIso8859_14, "ISO-8859-14", Kind::kSingleByte, "iso-8859_14-1998"},
    {EncodingId::kIso8859_15, "ISO-8859-15", Kind::kSingleByte, "ibm-923_P100-1998"},
    {EncodingId::kIso8859_16, "ISO-8859-16", Kind::kSingleByte, "iso-8859_16-2001"},
    {EncodingId::kKoi8R, "KOI8-R", Kind::kSingleByte, "ibm-878_P100-1996"},
    {EncodingId::kKoi8U, "KOI8-U", Kind::kSingleByte, "ibm-1168_P100-2002"},
    {EncodingId::kMacintosh, "macintosh", Kind::kSingleByte, "macos-0_2-10.2"},
    {EncodingId::kWindows874, "windows-874", Kind::kSingleByte, "windows-874-2000"},
    {EncodingId::kWindows1250, "windows-1250", Kind::kSingleByte, "ibm-5346_P100-1998"},
    {EncodingId::kWindows1251, "windows-1251", Kind::kSingleByte, "ibm-5347_P100-1998"},
    {EncodingId::kWindows1252, "windows-1252", Kind::kSingleByte, "ibm-5348_P100-1997"},
    {EncodingId::kWindows1253, "windows-1253", Kind::kSingleByte, "ibm-5349_P100-1998"},
    {EncodingId::kWindows1254, "windows-1254", Kind::kSingleByte, "ibm-5350_P100-1998"},
    {EncodingId::kWindows1255, "windows-1255", Kind::kSingleByte, "ibm-9447_P100-2002"},
    {EncodingId::kWindows1256, "windows-1256", Kind::kSingleByte, "ibm-9448_X100-2005"},
    {EncodingId::kWindows1257, "windows-1257", Kind::kSingleByte, "ibm-9449_P100-2002"},
    {EncodingId::kWindows1258, "windows-1258", Kind::kSingleByte, "ibm-5354_P100-1998"},
    {EncodingId::kXMacCyrillic, "x-mac-cyrillic", Kind::kSingleByte, "macos-7_3-10.2"},
    {EncodingId::kGbk, "GBK", Kind::kGb18030, "gb18030"},
    {EncodingId::kGb18030, "gb18030", Kind::kGb18030, "gb18030"},
    {EncodingId::kBig5, "Big5", Kind::kBig5, "ibm-1375_P100-2008"},
    {EncodingId::kEucJp, "EUC-JP", Kind::kIcu, "EUC-JP"},
    {EncodingId::kIso2022Jp, "ISO-2022-JP", Kind::kIcu, "ISO_2022,locale=ja,version=0"},
    {EncodingId::kShiftJis, "Shift_JIS", Kind::kIcu, "ibm-943_P15A-2003"},
    {EncodingId::kEucKr, "EUC-KR", Kind::kIcu, "windows-949-2000"},
    {EncodingId::kReplacement, "replacement", Kind::kReplacement, nullptr},
    {EncodingId::kUtf16Be, "UTF-16BE", Kind::kUtf16Be, nullptr},
    {EncodingId::kUtf16Le, "UTF-16LE", Kind::kUtf16Le, nullptr},
    {EncodingId::kXUserDefined, "x-user-defined", Kind::kXUserDefined, nullptr},
};
constexpr size_t kEncodingCount = sizeof(kEncodings) / sizeof(kEncodings[0]);
static_assert(kEncodingCount == static_cast<size_t>(EncodingId::kXUserDefined) + 1);

const EncodingInfo& info_of(EncodingId id) { return kEncodings[static_cast<size_t>(id)]; }

struct Label {
  std::string_view label;
  EncodingId id;
};

// Every label of the Encoding Standard, sorted for binary search.
constexpr Label kLabels[] = {
    {"866", EncodingId::kIbm866},
    {"ansi_x3.4-1968", EncodingId::kWindows1252},
    {"arabic", EncodingId::kIso8859_6},
    {"ascii", EncodingId::kWindows1252},
    {"asmo-708", EncodingId::kIso8859_6},
    {"big5", EncodingId::kBig5},
    {"big5-hkscs", EncodingId::kBig5},
    {"chinese", EncodingId::kGbk},
    {"cn-big5", EncodingId::kBig5},
    {"cp1250", EncodingId::kWindows1250},
    {"cp1251", EncodingId::kWindows1251},
    {"cp1252", EncodingId::kWindows1252},
    {"cp1253", EncodingId::kWindows1253},
    {"cp1254", EncodingId::kWindows1254},
    {"cp1255", EncodingId::kWindows1255},
    {"cp1256", EncodingId::kWindows1256},
    {"cp1257", EncodingId::kWindows1257},
    {"cp1258", EncodingId::kWindows1258},
    {"cp819", EncodingId::kWindows1252},
    {"cp866", EncodingId::kIbm866},
    {"csbig5", EncodingId::kBig5},
    {"cseuckr", EncodingId::kEucKr},
    {"cseucpkdfmtjapanese", EncodingId::kEucJp},
    {"csgb2312", EncodingId::kGbk},
    {"csibm866", EncodingId::kIbm866},
    {"csiso2022jp", EncodingId::kIso2022Jp},
    {"csiso2022kr", EncodingId::kReplacement},
    {"csiso58gb231280", EncodingId::kGbk},
    {"csiso88596e", EncodingId::kIso8859_6},
    {"csiso88596i", EncodingId::kIso8859_6},
    {"csiso88598e", EncodingId::kIso8859_8},
    {"csiso88598i", EncodingId::kIso8859_8I},
    {"csisolatin1", EncodingId::kWindows1252},
    {"csisolatin2", EncodingId::kIso8859_2},
    {"csisolatin3", EncodingId::kIso8859_3},
    {"csisolatin4", EncodingId::kIso8859_4},
    {"csisolatin5", EncodingId::kWindows1254},
    {"csisolatin6", EncodingId::kIso8859_10},
    {"csisolatin9", EncodingId::kIso8859_15},
    {"csisolatinarabic", EncodingId::kIso8859_6},
    {"csisolatincyrillic", EncodingId::kIso8859_5},
    {"csisolatingreek", EncodingId::kIso8859_7},
    {"csisolatinhebrew", EncodingId::kIso8859_8},
    {"cskoi8r", EncodingId::kKoi8R},
    {"csksc56011987", EncodingId::kEucKr},
    {"csmacintosh", EncodingId::kMacintosh},
    {"csshiftjis", EncodingId::kShiftJis},
    {"csunicode", EncodingId::kUtf16Le},
    {"cyrillic", EncodingId::kIso8859_5},
    {"dos-874", EncodingId::kWindows874},
    {"ecma-114", EncodingId::kIso8859_6},
    {"ecma-118", EncodingId::kIso8859_7},
    {"elot_928", EncodingId::kIso8859_7},
    {"euc-jp", EncodingId::kEucJp},
    {"euc-kr", EncodingId::kEucKr},
    {"gb18030", EncodingId::kGb18030},
    {"gb2312", EncodingId::kGbk},
    {"gb_2312", EncodingId::kGbk},
    {"gb_2312-80", EncodingId::kGbk},
    {"gbk", EncodingId::kGbk},
    {"greek", EncodingId::kIso8859_7},
    {"greek8", EncodingId::kIso8859_7},
    {"hebrew", EncodingId::kIso8859_8},
    {"hz-gb-2312", EncodingId::kReplacement},
    {"ibm819", EncodingId::kWindows1252},
    {"ibm866", EncodingId::kIbm866},
    {"iso-10646-ucs-2", EncodingId::kUtf16Le},
    {"iso-2022-cn", EncodingId::kReplacement},
    {"iso-2022-cn-ext", EncodingId::kReplacement},
    {"iso-2022-jp", EncodingId::kIso2022Jp},
    {"iso-2022-kr", EncodingId::kReplacement},
    {"iso-8859-1", EncodingId::kWindows1252},
    {"iso-8859-10", EncodingId::kIso8859_10},
    {"iso-8859-11", EncodingId::kWindows874},
    {"iso-8859-13", EncodingId::kIso8859_13},
    {"iso-8859-14", EncodingId::kIso8859_14},
    {"iso-8859-15", EncodingId::kIso8859_15},
    {"iso-8859-16", EncodingId::kIso8859_16},
    {"iso-8859-2", EncodingId::kIso8859_2},
    {"iso-8859-3", EncodingId::kIso8859_3},
    {"iso-8859-4", EncodingId::kIso8859_4},
    {"iso-8859-5", EncodingId::kIso8859_5},
    {"iso-8859-6", EncodingId::kIso8859_6},
    {"iso-8859-6-e", EncodingId::kIso8859_6},
    {"iso-8859-6-i", EncodingId::kIso8859_6},
    {"iso-8859-7", EncodingId::kIso8859_7},
    {"iso-8859-8", EncodingId::kIso8859_8},
    {"iso-8859-8-e", EncodingId::kIso8859_8},
    {"iso-8859-8-i", EncodingId::kIso8859_8I},
    {"iso-8859-9", EncodingId::kWindows1254},
    {"iso-ir-100", EncodingId::kWindows1252},
    {"iso-ir-101", EncodingId::kIso8859_2},
    {"iso-ir-109", EncodingId::kIso8859_3},
    {"iso-ir-110", EncodingId::kIso8859_4},
    {"iso-ir-126", EncodingId::kIso8859_7},
    {"iso-ir-127", EncodingId::kIso8859_6},
    {"iso-ir-138", EncodingId::kIso8859_8},
    {"iso-ir-144", EncodingId::kIso8859_5},
    {"iso-ir-148", EncodingId::kWindows1254},
    {"iso-ir-149", EncodingId::kEucKr},
    {"iso-ir-157", EncodingId::kIso8859_10},
    {"iso-ir-58", EncodingId::kGbk},
    {"iso8859-1", EncodingId::kWindows1252},
    {"iso8859-10", EncodingId::kIso8859_10},
    {"iso8859-11", EncodingId::kWindows874},
    {"iso8859-13", EncodingId::kIso8859_13},
    {"iso8859-14", EncodingId::kIso8859_14},
    {"iso8859-15", EncodingId::kIso8859_15},
    {"iso8859-2", EncodingId::kIso8859_2},
    {"iso8859-3", EncodingId::kIso8859_3},
    {"iso8859-4", EncodingId::kIso8859_4},
    {"iso8859-5", EncodingId::kIso8859_5},
    {"iso8859-6", EncodingId::kIso8859_6},
    {"iso8859-7", EncodingId::kIso8859_7},
    {"iso8859-8", EncodingId::kIso8859_8},
    {"iso8859-9", EncodingId::kWindows1254},
    {"iso88591", EncodingId::kWindows1252},
    {"iso885910", EncodingId::kIso8859_10},
    {"iso885911", EncodingId::kWindows874},
    {"iso885913", EncodingId::kIso8859_13},
    {"iso885914", EncodingId::kIso8859_14},
    {"iso885915", EncodingId::kIso8859_15},
    {"iso88592", EncodingId::kIso8859_2},
    {"iso88593", EncodingId::kIso8859_3},
    {"iso88594", EncodingId::kIso8859_4},
    {"iso88595", EncodingId::kIso8859_5},
    {"iso88596", EncodingId::kIso8859_6},
    {"iso88597", EncodingId::kIso8859_7},
    {"iso88598", EncodingId::kIso8859_8},
    {"iso88599", EncodingId::kWindows1254},
    {"iso_8859-1", EncodingId::kWindows1252},
    {"iso_8859-15", EncodingId::kIso8859_15},
    {"iso_8859-1:1987", EncodingId::kWindows1252},
    {"iso_8859-2", EncodingId::kIso8859_2},
    {"iso_8859-2:1987", EncodingId::kIso8859_2},
    {"iso_8859-3", EncodingId::kIso8859_3},
    {"iso_8859-3:1988", EncodingId::kIso8859_3},
    {"iso_8859-4", EncodingId::kIso8859_4},
    {"iso_8859-4:1988", EncodingId::kIso8859_4},
    {"iso_8859-5", EncodingId::kIso8859_5},
    {"iso_8859-5:1988", EncodingId::kIso8859_5},
    {"iso_8859-6", EncodingId::kIso8859_6},
    {"iso_8859-6:1987", EncodingId::kIso8859_6},
    {"iso_8859-7", EncodingId::kIso8859_7},
    {"iso_8859-7:1987", EncodingId::kIso8859_7},
    {"iso_8859-8", EncodingId::kIso8859_8},
    {"iso_8859-8:1988", EncodingId::kIso8859_8},
    {"iso_8859-9", EncodingId::kWindows1254},
    {"iso_8859-9:1989", EncodingId::kWindows1254},
    {"koi", EncodingId::kKoi8R},
    {"koi8", EncodingId::kKoi8R},
    {"koi8-r", EncodingId::kKoi8R},
    {"koi8-ru", EncodingId::kKoi8U},
    {"koi8-u", EncodingId::kKoi8U},
    {"koi8_r", EncodingId::kKoi8R},
    {"korean", EncodingId::kEucKr},
    {"ks_c_5601-1987", EncodingId::kEucKr},
    {"ks_c_5601-1989", EncodingId::kEucKr},
    {"ksc5601", EncodingId::kEucKr},
    {"ksc_5601", EncodingId::kEucKr},
    {"l1", EncodingId::kWindows1252},
    {"l2", EncodingId::kIso8859_2},
    {"l3", EncodingId::kIso8859_3},
    {"l4", EncodingId::kIso8859_4},
    {"l5", EncodingId::kWindows1254},
    {"l6", EncodingId::kIso8859_10},
    {"l9", EncodingId::kIso8859_15},
    {"latin1", EncodingId::kWindows1252},
    {"latin2", EncodingId::kIso8859_2},
    {"latin3", EncodingId::kIso8859_3},
    {"latin4", EncodingId::kIso8859_4},
    {"latin5", EncodingId::kWindows1254},
    {"latin6", EncodingId::kIso8859_10},
    {"logical", EncodingId::kIso8859_8I},
    {"mac", EncodingId::kMacintosh},
    {"macintosh", EncodingId::kMacintosh},
    {"ms932", EncodingId::kShiftJis},
    {"ms_kanji", EncodingId::kShiftJis},
    {"replacement", EncodingId::kReplacement},
    {"shift-jis", EncodingId::kShiftJis},
    {"shift_jis", EncodingId::kShiftJis},
    {"sjis", EncodingId::kShiftJis},
    {"sun_eu_greek", EncodingId::kIso8859_7},
    {"tis-620", EncodingId::kWindows874},
    {"ucs-2", EncodingId::kUtf16Le},
    {"unicode", EncodingId::kUtf16Le},
    {"unicode-1-1-utf-8", EncodingId::kUtf8},
    {"unicode11utf8", EncodingId::kUtf8},
    {"unicode20utf8", EncodingId::kUtf8},
    {"unicodefeff", EncodingId::kUtf16Le},
    {"unicodefffe", EncodingId::kUtf16Be},
    {"us-ascii", EncodingId::kWindows1252},
    {"utf-16", EncodingId::kUtf16Le},
    {"utf-16be", EncodingId::kUtf16Be},
    {"utf-16le", EncodingId::kUtf16Le},
    {"utf-8", EncodingId::kUtf8},
    {"utf8", EncodingId::kUtf8},
    {"visual", EncodingId::kIso8859_8},
    {"windows-1250", EncodingId::kWindows1250},
    {"windows-1251", EncodingId::kWindows1251},
    {"windows-1252", EncodingId::kWindows1252},
    {"windows-1253", EncodingId::kWindows1253},
    {"windows-1254", EncodingId::kWindows1254},
    {"windows-1255", EncodingId::kWindows1255},
    {"windows-1256", EncodingId::kWindows1256},
    {"windows-1257", EncodingId::kWindows1257},
    {"windows-1258", EncodingId::kWindows1258},
    {"windows-31j", EncodingId::kShiftJis},
    {"windows-874", EncodingId::kWindows874},
    {"windows-949", EncodingId::kEucKr},
    {"x-cp1250", EncodingId::kWindows1250},
    {"x-cp1251", EncodingId::kWindows1251},
    {"x-cp1252", EncodingId::kWindows1252},
    {"x-cp1253", EncodingId::kWindows1253},
    {"x-cp1254", EncodingId::kWindows1254},
    {"x-cp1255", EncodingId::kWindows1255},
    {"x-cp1256", EncodingId::kWindows1256},
    {"x-cp1257", EncodingId::kWindows1257},
    {"x-cp1258", EncodingId::kWindows1258},
    {"x-euc-jp", EncodingId::kEucJp},
    {"x-gbk", EncodingId::kGbk},
    {"x-mac-cyrillic", EncodingId::kXMacCyrillic},
    {"x-mac-roman", EncodingId::kMacintosh},
    {"x-mac-ukrainian", EncodingId::kXMacCyrillic},
    {"x-sjis", EncodingId::kShiftJis},
    {"x-unicode20utf8", EncodingId::kUtf8},
    {"x-user-defined", EncodingId::kXUserDefined},
    {"x-x-big5", EncodingId::kBig5},
};

constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";

void append_ncr(std::string& out, char32_t cp) {
  out += "&#";
  out += std::to_string(static_cast<uint32_t>(cp));
  out.push_back(';');
}

// ---- ICU helpers -------------------------------------------------------------------------

struct ConverterDeleter {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterDeleter>;

// A converter that stops at the first unmapped or malformed sequence; used to build tables.
ConverterPtr open_strict(const char* name) {
  UErrorCode err = U_ZERO_ERROR;
  ConverterPtr cnv(ucnv_open(name, &err));
  if (U_FAILURE(err)) return nullptr;
  ucnv_setToUCallBack(cnv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  ucnv_setFromUCallBack(cnv.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  return U_FAILURE(err) ? nullptr : std::move(cnv);
}

// The one code point that bytes decode to under a strict converter, or -1.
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
  std::array<UConverter*, kEncodingCount> cnv{};
  std::array<bool, kEncodingCount> failed{};
  CallbackState state;

  ~ThreadConverters() {
    for (UConverter* c : cnv)
      if (c) ucnv_close(c);
  }

  UConverter* get(EncodingId id) {
    size_t i = static_cast<size_t>(id);
    if (cnv[i] || failed[i]) return cnv[i];
    UErrorCode err = U_ZERO_ERROR;
    UConverter* c = ucnv_open(info_of(id).icu_name, &err);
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
    append_utf8(out, static_cast<char32_t>(cp));
  }
}

// UTF-8 text to UTF-16 units; malformed input bytes become U+FFFD.
std::u16string to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  auto p = reinterpret_cast<const uint8_t*>(text.data());
  int32_t n = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  int32_t i = 0;
  while (i < n) {
    UChar32 cp;
    U8_NEXT_OR_FFFD(p, i, n, cp);
    if (cp <= 0xFFFF) {
      out.push_back(static_cast<char16_t>(cp));
    } else {
      out.push_back(static_cast<char16_t>(U16_LEAD(cp)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(cp)));
    }
  }
  return out;
}

// Walks the code points of a UTF-8 text (malformed bytes as U+FFFD).
template <typename F>
void for_each_code_point(std::string_view text, F&& f) {
  auto p = reinterpret_cast<const uint8_t*>(text.data());
  int32_t n = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  int32_t i = 0;
  while (i < n) {
    UChar32 cp;
    U8_NEXT_OR_FFFD(p, i, n, cp);
    f(static_cast<char32_t>(cp));
  }
}

// ---- UTF-16 ------------------------------------------------------------------------------

bool decode_utf16(std::string_view bytes, bool little_endian, std::string& out) {
  auto p = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  // Written through a pointer into room for the worst case: 3 bytes per unit (a surrogate pair
  // takes 4 for two units), and 3 for a trailing odd byte; cut to size at the end.
  const size_t start = out.size();
  out.resize(start + n / 2 * 3 + 3);
  char* w = out.data() + start;
  auto put_replacement = [&] {
    std::memcpy(w, kReplacementUtf8, 3);
    w += 3;
  };
  auto put = [&](char32_t cp) {
    if (cp < 0x80) {
      *w++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
      *w++ = static_cast<char>(0xC0 | (cp >> 6));
      *w++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *w++ = static_cast<char>(0xE0 | (cp >> 12));
      *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *w++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *w++ = static_cast<char>(0xF0 | (cp >> 18));
      *w++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *w++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
  };
  // Four ASCII units at once: each has a zero high byte and a low byte below 0x80.
  const bool words = std::endian::native == std::endian::little;
  const uint64_t not_ascii = little_endian ? 0xFF80FF80FF80FF80ull : 0x80FF80FF80FF80FFull;
  const size_t low = little_endian ? 0 : 1;
  bool clean = true;
  size_t i = 0;
  auto unit_at = [&](size_t k) -> uint16_t {
    return little_endian ? static_cast<uint16_t>(p[k] | (p[k + 1] << 8))
                         : static_cast<uint16_t>((p[k] << 8) | p[k + 1]);
  };
  while (i + 1 < n) {
    if (words) {
      while (i + 8 <= n) {
        uint64_t v;
        std::memcpy(&v, p + i, 8);
        if (v & not_ascii) break;
        w[0] = static_cast<char>(p[i + low]);
        w[1] = static_cast<char>(p[i + 2 + low]);
        w[2] = static_cast<char>(p[i + 4 + low]);
        w[3] = static_cast<char>(p[i + 6 + low]);
        w += 4;
        i += 8;
      }
      if (i + 1 >= n) break;
    }
    uint16_t u = unit_at(i);
    i += 2;
    if (u < 0xD800 || u > 0xDFFF) {
      put(u);
    } else if (u <= 0xDBFF && i + 1 < n) {
      uint16_t t = unit_at(i);
      if (t >= 0xDC00 && t <= 0xDFFF) {
        i += 2;
        put(0x10000 + ((char32_t{u} - 0xD800) << 10) + (t - 0xDC00));
      } else {
        put_replacement();  // the unit after a lone lead surrogate is read again
        clean = false;
      }
    } else if (u <= 0xDBFF) {
      // A lead surrogate at the end, and an odd byte after it, make one error together.
      put_replacement();
      clean = false;
      i = n;
    } else {
      put_replacement();
      clean = false;
    }
  }
  if (i < n) {  // a trailing odd byte
    put_replacement();
    clean = false;
  }
  out.resize(static_cast<size_t>(w - out.data()));
  return clean;
}

void encode_utf16le(std::string_view text, std::string& out) {
  out.reserve(text.size() * 2);
  auto p = reinterpret_cast<const uint8_t*>(text.data());
  size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      out.push_back(static_cast<char>(p[i++]));
      out.push_back('\0');
      continue;
    }
    int32_t j = static_cast<int32_t>(i);
    int32_t len = static_cast<int32_t>(std::min<size_t>(n, INT32_MAX));
    UChar32 cp;
    U8_NEXT_OR_FFFD(p, j, len, cp);
    i = static_cast<size_t>(j);
    if (cp <= 0xFFFF) {
      append_le16(out, static_cast<uint16_t>(cp));
    } else {
      append_le16(out, static_cast<uint16_t>(U16_LEAD(cp)));
      append_le16(out, static_cast<uint16_t>(U16_TRAIL(cp)));
    }
  }
}

// ---- Single-byte encodings ---------------------------------------------------------------

struct SingleByteTable {
  std::array<char32_t, 128> to_unicode{};  // 0 for an unmapped byte
  std::vector<std::pair<char32_t, uint8_t>> from_unicode;  // sorted by code point
};

// The standard's tables give a few bytes that ICU's leave out or map elsewhere.
void apply_whatwg_fixups(EncodingId id, SingleByteTable& t) {
  auto set = [&t](uint8_t byte, char32_t cp) { t.to_unicode[byte - 0x80] = cp; };
  switch (id) {
    case EncodingId::kKoi8U:
      set(0xAE, 0x045E);
      set(0xBE, 0x040E);
      break;
    case EncodingId::kWindows1255:
      set(0xCA, 0x05BA);
      break;
    default:
      break;
  }
}

const SingleByteTable& single_byte_table(EncodingId id) {
  static std::array<std::once_flag, kEncodingCount> once;
  static std::array<SingleByteTable, kEncodingCount> tables;
  size_t i = static_cast<size_t>(id);
  std::call_once(once[i], [id, i] {
    SingleByteTable& t = tables[i];
    if (ConverterPtr cnv = open_strict(info_of(id).icu_name)) {
      for (int b = 0x80; b < 0x100; ++b) {
        char byte = static_cast<char>(b);
        int32_t cp = strict_decode_one(cnv.get(), &byte, 1);
        // ICU fills some holes with private-use characters; the standard leaves them unmapped
        // (except macintosh's U+F8FF).
        if (cp < 0 || (cp >= 0xE000 && cp <= 0xF8FE)) cp = 0;
        t.to_unicode[b - 0x80] = static_cast<char32_t>(cp);
      }
    }
    apply_whatwg_fixups(id, t);
    for (int b = 0x80; b < 0x100; ++b)
      if (char32_t cp = t.to_unicode[b - 0x80]) t.from_unicode.emplace_back(cp, static_cast<uint8_t>(b));
    std::stable_sort(t.from_unicode.begin(), t.from_unicode.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  });
  return tables[i];
}

bool decode_single_byte(std::string_view bytes, EncodingId id, std::string& out) {
  const SingleByteTable& t = single_byte_table(id);
  bool clean = true;
  out.reserve(out.size() + bytes.size() * 2);
  for (char ch : bytes) {
    auto b = static_cast<uint8_t>(ch);
    if (b < 0x80) {
      out.push_back(ch);
    } else if (char32_t cp = t.to_unicode[b - 0x80]) {
      append_utf8(out, cp);
    } else {
      out += kReplacementUtf8;
      clean = false;
    }
  }
  return clean;
}

bool encode_single_byte(std::string_view text, EncodingId id, std::string& out) {
  const SingleByteTable& t = single_byte_table(id);
  bool clean = true;
  for_each_code_point(text, [&](char32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
      return;
    }
    auto it = std::lower_bound(t.from_unicode.begin(), t.from_unicode.end(), cp,
                               [](const auto& e, char32_t v) { return e.first < v; });
    if (it != t.from_unicode.end() && it->first == cp) {
      out.push_back(static_cast<char>(it->second));
    } else {
      append_ncr(out, cp);
      clean = false;
    }
  });
  return clean;
}

// ---- gb18030 and GBK ---------------------------------------------------------------------

constexpr size_t kGbTwoBytePointers = 126 * 190;
constexpr uint32_t kGbFourByteBmpPointers = 39420;  // pointers 0..39419 cover the BMP

struct GbTwoByteTable {
  std::vector<uint16_t> code_point;                  // pointer -> code point, 0 when unmapped
  std::unordered_map<char32_t, uint16_t> pointer;    // the first pointer of a code point
};
struct GbFourByteTable {
  std::vector<uint16_t> code_point;                  // pointer -> BMP code point, 0 when unmapped
  std::unordered_map<char32_t, uint16_t> pointer;
};

// Built from ICU on first use and kept for the life of the process.
const GbTwoByteTable& gb_two_byte_table() {
  static const GbTwoByteTable* table = [] {
    auto* t = new GbTwoByteTable;
    t->code_point.assign(kGbTwoBytePointers, 0);
    ConverterPtr cnv = open_strict("gb18030");
    if (!cnv) return t;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
      for (int trail = 0x40; trail <= 0xFE; ++trail) {
        if (trail == 0x7F) continue;
        char seq[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        int32_t cp = strict_decode_one(cnv.get(), seq, 2);
        if (cp <= 0 || cp > 0xFFFF) continue;
        size_t pointer = static_cast<size_t>((lead - 0x81) * 190 + (trail - (trail < 0x7F ? 0x40 : 0x41)));
        t->code_point[pointer] = static_cast<uint16_t>(cp);
        t->pointer.emplace(static_cast<char32_t>(cp), static_cast<uint16_t>(pointer));
      }
    }
    return t;
  }();
  return *table;
}

const GbFourByteTable& gb_four_byte_table() {
  static const GbFourByteTable* table = [] {
    auto* t = new GbFourByteTable;
    t->code_point.assign(kGbFourByteBmpPointers, 0);
    ConverterPtr cnv = open_strict("gb18030");
    if (!cnv) return t;
    for (uint32_t pointer = 0; pointer < kGbFourByteBmpPointers; ++pointer) {
      uint32_t p = pointer;
      char seq[4];
      seq[0] = static_cast<char>(0x81 + p / 12600);
      p %= 12600;
      seq[1] = static_cast<char>(0x30 + p / 1260);
      p %= 1260;
      seq[2] = static_cast<char>(0x81 + p / 10);
      seq[3] = static_cast<char>(0x30 + p % 10);
      int32_t cp = strict_decode_one(cnv.get(), seq, 4);
      if (cp <= 0 || cp > 0xFFFF) continue;
      t->code_point[pointer] = static_cast<uint16_t>(cp);
      t->pointer.emplace(static_cast<char32_t>(cp), static_cast<uint16_t>(pointer));
    }
    return t;
  }();
  return *table;
}

// The standard's gb18030 decoder, which is also its GBK decoder.
bool decode_gb18030(std::string_view bytes, std::string& out) {
  const GbTwoByteTable& two = gb_two_byte_table();
  out.reserve(out.size() + bytes.size() + bytes.size() / 2);
  auto p = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t n = bytes.size();
  bool clean = true;
  auto error = [&] {
    out += kReplacementUtf8;
    clean = false;
  };
  size_t i = 0;
  while (i < n) {
    uint8_t b = p[i];
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    if (b == 0x80) {
      append_utf8(out, 0x20AC);
      ++i;
      continue;
    }
    if (b == 0xFF) {
      error();
      ++i;
      continue;
    }
    // b is a lead byte 0x81..0xFE.
    if (i + 1 >= n) {
      error();
      break;
    }
    uint8_t c = p[i + 1];
    if (c >= 0x30 && c <= 0x39) {
      // Four-byte sequence: lead, digit, 0x81..0xFE, digit.
      if (i + 2 >= n) {
        error();
        break;
      }
      uint8_t d = p[i + 2];
      if (d < 0x81 || d > 0xFE) {
        error();  // the digit and d are read again
        i += 1;
        continue;
      }
      if (i + 3 >= n) {
        error();
        break;
      }
      uint8_t e = p[i + 3];
      if (e < 0x30 || e > 0x39) {
        error();  // the digit, d and e are read again
        i += 1;
        continue;
      }
      uint32_t pointer = (((b - 0x81u) * 10 + (c - 0x30u)) * 126 + (d - 0x81u)) * 10 + (e - 0x30u);
      i += 4;
      if (pointer < kGbFourByteBmpPointers) {
        if (uint16_t cp = gb_four_byte_table().code_point[pointer]) {
          append_utf8(out, cp);
          continue;
        }
      } else if (pointer >= 189000 && pointer <= 1237575) {
        append_utf8(out, 0x10000 + (pointer - 189000));
        continue;
      }
      error();
      continue;
    }
    if ((c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFE)) {
      size_t pointer = static_cast<size_t>((b - 0x81) * 190 + (c - (c < 0x7F ? 0x40 : 0x41)));
      if (uint16_t cp = two.code_point[pointer]) {
        append_utf8(out, cp);
        i += 2;
        continue;
      }
    }
    error();
    // An ASCII second byte is read again; any other is consumed with the lead.
    i += (c < 0x80) ? 1 : 2;
  }
  return clean;
}

bool encode_gb18030(std::string_view text, bool gbk, std::string& out) {
  const GbTwoByteTable& t = gb_two_byte_table();
  bool clean = true;
  for_each_code_point(text, [&](char32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
      return;
    }
    if (cp == 0xE5E5) {
      append_ncr(out, cp);
      clean = false;
      return;
    }
    if (gbk && cp == 0x20AC) {
      out.push_back('\x80');
      return;
    }
    auto two = t.pointer.find(cp);
    if (two != t.pointer.end()) {
      uint32_t pointer = two->second;
      uint32_t trail = pointer % 190;
      out.push_back(static_cast<char>(pointer / 190 + 0x81));
      out.push_back(static_cast<char>(trail + (trail < 0x3F ? 0x40 : 0x41)));
      return;
    }
    uint32_t pointer = 0;
    bool found = false;
    if (!gbk) {
      if (cp >= 0x10000) {
        pointer = 189000 + (cp - 0x10000);
        found = true;
      } else {
        const GbFourByteTable& f = gb_four_byte_table();
        auto four = f.pointer.find(cp);
        if (four != f.pointer.end()) {
          pointer = four->second;
          found = true;
        }
      }
    }
    if (!found) {
      append_ncr(out, cp);
      clean = false;
      return;
    }
    out.push_back(static_cast<char>(0x81 + pointer / 12600));
    pointer %= 12600;
    out.push_back(static_cast<char>(0x30 + pointer / 1260));
    pointer %= 1260;
    out.push_back(static_cast<char>(0x81 + pointer / 10));
    out.push_back(static_cast<char>(0x30 + pointer % 10));
  });
  return clean;
}

// ---- Big5 --------------------------------------------------------------------------------

constexpr size_t kBig5Pointers = 126 * 157;
constexpr uint32_t kBig5FirstPointer = 942;  // the standard's index starts at lead 0x87
constexpr uint32_t kBig5FirstEncodedPointer = (0xA1 - 0x81) * 157;

struct Big5Tables {
  std::vector<char32_t> code_point;                  // pointer -> code point, 0 when unmapped
  std::unordered_map<char32_t, uint16_t> pointer;    // the encoder's pointer of a code point
};

const Big5Tables& big5_tables() {
  static const Big5Tables* tables = [] {
    auto* t = new Big5Tables;
    t->code_point.assign(kBig5Pointers, 0);
    ConverterPtr cnv = open_strict("ibm-1375_P100-2008");
    if (!cnv) return t;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
      for (int trail = 0x40; trail <= 0xFE; ++trail) {
        if (trail > 0x7E && trail < 0xA1) continue;
        uint32_t pointer = static_cast<uint32_t>((lead - 0x81) * 157 + (trail - (trail < 0x7F ? 0x40 : 0x62)));
        if (pointer < kBig5FirstPointer) continue;
        char seq[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        int32_t cp = strict_decode_one(cnv.get(), seq, 2);
        // The standard's index holds no private-use characters.
        if (cp <= 0 || (cp >= 0xE000 && cp <= 0xF8FF) || (cp >= 0xF0000)) continue;
        t->code_point[pointer] = static_cast<char32_t>(cp);
      }
    }
    for (uint32_t pointer = kBig5FirstEncodedPointer; pointer < kBig5Pointers; ++pointer) {
      char32_t cp = t->code_point[pointer];
      if (!cp) continue;
      // These six take their last pointer, every other code point its first.
      bool last = cp == 0x2550 || cp == 0x255E || cp == 0x2561 || cp == 0x256A || cp == 0x5341 ||
                  cp == 0x5345;
      if (last)
        t->pointer[cp] = static_cast<uint16_t>(pointer);
      else
        t->pointer.emplace(cp, static_cast<uint16_t>(pointer));
    }
    return t;
  }();
  return *tables;
}

bool decode_big5(std::string_view bytes, std::string& out) {
  const Big5Tables& t = big5_tables();
  out.reserve(out.size() + bytes.size() + bytes.size() / 2);
  auto p = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t n = bytes.size();
  bool clean = true;
  size_t i = 0;
  while (i < n) {
    uint8_t b = p[i];
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    if (b == 0x80 || b == 0xFF) {
      out += kReplacementUtf8;
      clean = false;
      ++i;
      continue;
    }
    if (i + 1 >= n) {
      out += kReplacementUtf8;
      clean = false;
      break;
    }
    uint8_t c = p[i + 1];
    if ((c >= 0x40 && c <= 0x7E) || (c >= 0xA1 && c <= 0xFE)) {
      uint32_t pointer = static_cast<uint32_t>((b - 0x81) * 157 + (c - (c < 0x7F ? 0x40 : 0x62)));
      // Four pointers decode to a letter and a combining mark.
      switch (pointer) {
        case 1133: out += "\xC3\x8A\xCC\x84"; i += 2; continue;  // U+00CA U+0304
        case 1135: out += "\xC3\x8A\xCC\x8C"; i += 2; continue;  // U+00CA U+030C
        case 1164: out += "\xC3\xAA\xCC\x84"; i += 2; continue;  // U+00EA U+0304
        case 1166: out += "\xC3\xAA\xCC\x8C"; i += 2; continue;  // U+00EA U+030C
        default: break;
      }
      if (char32_t cp = t.code_point[pointer]) {
        append_utf8(out, cp);
        i += 2;
        continue;
      }
    }
    out += kReplacementUtf8;
    clean = false;
    i += (c < 0x80) ? 1 : 2;  // an ASCII second byte is read again
  }
  return clean;
}

bool encode_big5(std::string_view text, std::string& out) {
  const Big5Tables& t = big5_tables();
  bool clean = true;
  for_each_code_point(text, [&](char32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
      return;
    }
    auto it = t.pointer.find(cp);
    if (it == t.pointer.end()) {
      append_ncr(out, cp);
      clean = false;
      return;
    }
    uint32_t pointer = it->second;
    uint32_t trail = pointer % 157;
    out.push_back(static_cast<char>(pointer / 157 + 0x81));
    out.push_back(static_cast<char>(trail + (trail < 0x3F ? 0x40 : 0x62)));
  });
  return clean;
}

// ---- ICU converters (Japanese and Korean) --------------------------------------------------

bool decode_icu(std::string_view bytes, EncodingId id, std::string& out) {
  ThreadConverters& tc = thread_converters();
  UConverter* cnv = tc.get(id);
  if (!cnv) {
    // No converter (ICU data missing): keep ASCII, replace the rest.
    bool clean = true;
    for (char ch : bytes) {
      if (static_cast<uint8_t>(ch) < 0x80) {
        out.push_back(ch);
      } else {
        out += kReplacementUtf8;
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
      out += kReplacementUtf8;
      tc.state.had_error = true;
    }
    break;
  }
  return !tc.state.had_error;
}

bool encode_icu(std::string_view text, EncodingId id, std::string& out) {
  ThreadConverters& tc = thread_converters();
  UConverter* cnv = tc.get(id);
  if (!cnv) {
    bool clean = true;
    for_each_code_point(text, [&](char32_t cp) {
      if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
      } else {
        append_ncr(out, cp);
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

// ---- Dispatch ----------------------------------------------------------------------------

bool decode_with(std::string_view bytes, EncodingId id, std::string& out) {
  switch (info_of(id).kind) {
    case Kind::kUtf8:
      out.reserve(out.size() + bytes.size());
      return append_utf8_repaired(bytes, out);
    case Kind::kUtf16Le:
      return decode_utf16(bytes, true, out);
    case Kind::kUtf16Be:
      return decode_utf16(bytes, false, out);
    case Kind::kSingleByte:
      return decode_single_byte(bytes, id, out);
    case Kind::kGb18030:
      return decode_gb18030(bytes, out);
    case Kind::kBig5:
      return decode_big5(bytes, out);
    case Kind::kIcu:
      return decode_icu(bytes, id, out);
    case Kind::kReplacement:
      if (bytes.empty()) return true;
      out += kReplacementUtf8;
      return false;
    case Kind::kXUserDefined:
      for (char ch : bytes) {
        auto b = static_cast<uint8_t>(ch);
        if (b < 0x80)
          out.push_back(ch);
        else
          append_utf8(out, 0xF780 + (b - 0x80));
      }
      return true;
  }
  return true;
}

// The single-character rule of key normalisation for a byte or unit below 256.
inline bool is_ascii_alnum(uint32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
// Returns the value to output, or -1 for nothing.
inline int32_t normalize_unit(uint32_t c, bool fold, bool strip) {
  if (fold && c >= 'A' && c <= 'Z') return static_cast<int32_t>(c + 0x20);
  if (strip && c < 0x80 && !is_ascii_alnum(c)) return -1;
  return static_cast<int32_t>(c);
}

// Whether the Unicode lower-casing of text is exactly `lower` (an ASCII text); cheap for the
// usual ASCII texts.
bool lowercases_to(std::string_view text, std::string_view lower) {
  if (ascii_iequals(text, lower)) return true;
  bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
  return !ascii && text.size() <= 4 * lower.size() && unicode_lowercase(text) == lower;
}

}  // namespace

std::string_view Encoding::name() const { return info_of(id_).name; }

Result<Encoding> lookup_encoding(std::string_view label) {
  std::string lowered = unicode_lowercase(label);
  std::string_view key = lowered == "utf-16" ? std::string_view("utf-16le") : std::string_view(lowered);
  std::string folded = ascii_lowercase(trim_ascii_whitespace(key));
  auto it = std::lower_bound(std::begin(kLabels), std::end(kLabels), folded,
                             [](const Label& l, const std::string& v) { return l.label < v; });
  if (it == std::end(kLabels) || it->label != folded)
    return Err(MdxError::invalid_parameter("Invalid encoding: " + lowered));
  return Encoding(it->id);
}

void decode_text_into(std::string_view bytes, Encoding encoding, std::string& out) {
  out.clear();
  // A byte-order mark overrides the given encoding.
  EncodingId use = encoding.id();
  size_t mark = 0;
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    use = EncodingId::kUtf8;
    mark = 3;
  } else if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") {
    use = EncodingId::kUtf16Le;
    mark = 2;
  } else if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") {
    use = EncodingId::kUtf16Be;
    mark = 2;
  }
  // One trailing terminator, of the encoding that decodes: two zero bytes in UTF-16 (when at
  // least 3 bytes), one otherwise (when at least 2). Mark bytes are never zero, so the mark
  // survives the cut.
  if (use == EncodingId::kUtf16Le || use == EncodingId::kUtf16Be) {
    if (bytes.size() >= 3 && bytes[bytes.size() - 1] == '\0' && bytes[bytes.size() - 2] == '\0')
      bytes.remove_suffix(2);
  } else if (bytes.size() >= 2 && bytes.back() == '\0') {
    bytes.remove_suffix(1);
  }
  bytes.remove_prefix(std::min(mark, bytes.size()));
  if (!decode_with(bytes, use, out) && diagnostics_enabled())
    emit_debug_diagnostic(kDiagnosticTarget, "Decoding error with: " + std::string(encoding.name()));
}

std::string decode_text(std::string_view bytes, Encoding encoding) {
  std::string out;
  decode_text_into(bytes, encoding, out);
  return out;
}

std::string encode_text(std::string_view text, Encoding encoding) {
  std::string out;
  bool clean = true;
  const EncodingId id = encoding.id();
  switch (info_of(id).kind) {
    case Kind::kUtf8:
    case Kind::kUtf16Be:      // the standard's output encoding of UTF-16BE is UTF-8
    case Kind::kReplacement:  // and of replacement
      out.assign(text);
      break;
    case Kind::kUtf16Le:
      encode_utf16le(text, out);
      break;
    case Kind::kSingleByte:
      clean = encode_single_byte(text, id, out);
      break;
    case Kind::kGb18030:
      clean = encode_gb18030(text, id == EncodingId::kGbk, out);
      break;
    case Kind::kBig5:
      clean = encode_big5(text, out);
      break;
    case Kind::kIcu:
      clean = encode_icu(text, id, out);
      break;
    case Kind::kXUserDefined:
      for_each_code_point(text, [&](char32_t cp) {
        if (cp < 0x80) {
          out.push_back(static_cast<char>(cp));
        } else if (cp >= 0xF780 && cp <= 0xF7FF) {
          out.push_back(static_cast<char>(cp - 0xF780 + 0x80));
        } else {
          append_ncr(out, cp);
          clean = false;
        }
      });
      break;
  }
  if (!clean) emit_debug_diagnostic(kDiagnosticTarget, "Encoding error");
  return out;
}

KeyNormRule KeyNormRule::for_engine3() {
  KeyNormRule r;
  r.utf8_only = true;
  r.encoding = "utf-8";
  return r;
}

KeyNormRule KeyNormRule::for_engine12(bool is_utf16, bool is_binary, bool key_case_sensitive,
                                      bool strip_key, std::string encoding_text) {
  KeyNormRule r;
  r.utf16 = is_utf16;
  r.fold = !key_case_sensitive || is_binary;
  r.strip = strip_key && !is_binary;
  r.encoding = std::move(encoding_text);
  return r;
}

KeyNormRule key_norm_rule(const DbInfo& info) {
  if (info.engine == EngineVersion::kV3) return KeyNormRule::for_engine3();
  const DbHeader& h = info.header;
  return KeyNormRule::for_engine12(h.is_utf16, h.is_binary, h.key_case_sensitive, h.strip_key,
                                   h.encoding);
}

Result<std::string> normalize_key(std::string_view key, const DbInfo& info) {
  return normalize_key(key, key_norm_rule(info));
}

Result<std::string> normalize_key(std::string_view key, const KeyNormRule& rule) {
  if (rule.utf8_only) {
    std::string out;
    out.reserve(key.size());
    append_utf8_repaired(key, out);
    return out;
  }
  if (rule.utf16) return normalize_key_utf16(key, rule.fold, rule.strip);
  return normalize_key_bytes(key, rule.fold, rule.strip, rule.encoding);
}

std::string normalize_key_bytes(std::string_view key, bool fold, bool strip,
                                std::string_view encoding_text) {
  const bool is_gbk = lowercases_to(encoding_text, "gbk");
  const bool is_big5 = lowercases_to(encoding_text, "big5");
  std::string out;
  out.reserve(key.size());
  auto p = reinterpret_cast<const uint8_t*>(key.data());
  const size_t n = key.size();
  for (size_t i = 0; i < n; ++i) {
    uint32_t b = p[i];
    if (i + 1 < n && (is_gbk || is_big5)) {
      uint32_t c = p[i + 1];
      bool pair = is_big5 ? (b >= 0xA1 && b <= 0xF9 && ((c >= 0x40 && c <= 0x7E) || (c >= 0xA1 && c <= 0xFE)))
                          : (c != 0xFF && b * 256 + c >= 0x8141 && b * 256 + c <= 0xFEFD);
      if (pair) {
        out.push_back(static_cast<char>(b));
        out.push_back(static_cast<char>(c));
        ++i;
        continue;
      }
    }
    int32_t v = normalize_unit(b, fold, strip);
    if (v >= 0) out.push_back(static_cast<char>(v));
  }
  return out;
}

Result<std::string> normalize_key_utf16(std::string_view key, bool fold, bool strip) {
  if (key.size() % 2 != 0)
    return Err(MdxError::invalid_data_format("Wide char string length must be even"));
  std::string out;
  out.reserve(key.size());
  for (size_t i = 0; i < key.size(); i += 2) {
    uint16_t u = load_le16(key.data() + i);
    if (u >= 256) {
      out.push_back(key[i]);
      out.push_back(key[i + 1]);
      continue;
    }
    int32_t v = normalize_unit(u, fold, strip);
    if (v >= 0) append_le16(out, static_cast<uint16_t>(v));
  }
  return out;
}

}  // namespace mdx

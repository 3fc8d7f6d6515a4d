#include "mdx/utils/encoding.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

#include "mdx/utils/chinese_codecs.h"
#include "mdx/utils/diagnostics.h"
#include "mdx/utils/icu_converter.h"
#include "mdx/utils/single_byte_codec.h"
#include "mdx/utils/utf16_codec.h"
#include "mdx/utils/utils.h"
#include "platform/text/utf8.h"

namespace mdx {

namespace text = ::quillory::text;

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
static_assert(std::size(kEncodings) == kEncodingIdCount);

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

bool decode_with(std::string_view bytes, EncodingId id, std::string& out) {
  switch (info_of(id).kind) {
    case Kind::kUtf8:
      out.reserve(out.size() + bytes.size());
      return text::append_utf8_repaired(bytes, out);
    case Kind::kUtf16Le:
      return decode_utf16(bytes, true, out);
    case Kind::kUtf16Be:
      return decode_utf16(bytes, false, out);
    case Kind::kSingleByte:
      return decode_single_byte(bytes, id, info_of(id).icu_name, out);
    case Kind::kGb18030:
      return decode_gb18030(bytes, out);
    case Kind::kBig5:
      return decode_big5(bytes, out);
    case Kind::kIcu:
      return decode_with_icu(bytes, id, info_of(id).icu_name, out);
    case Kind::kReplacement:
      if (bytes.empty()) return true;
      out += text::kReplacementUtf8;
      return false;
    case Kind::kXUserDefined:
      for (char ch : bytes) {
        auto b = static_cast<uint8_t>(ch);
        if (b < 0x80)
          out.push_back(ch);
        else
          text::append_utf8(out, 0xF780 + (b - 0x80));
      }
      return true;
  }
  return true;
}

}  // namespace

void append_character_reference(std::string& out, char32_t cp) {
  out += "&#";
  out += std::to_string(static_cast<uint32_t>(cp));
  out.push_back(';');
}

std::string_view Encoding::name() const { return info_of(id_).name; }

Result<Encoding> lookup_encoding(std::string_view label) {
  std::string lowered = unicode_lowercase(label);
  std::string_view key = lowered == "utf-16" ? std::string_view("utf-16le") : std::string_view(lowered);
  std::string folded = ascii_lowercase(trim_ascii_whitespace(key));
  auto it = std::lower_bound(std::begin(kLabels), std::end(kLabels), folded,
                             [](const Label& l, const std::string& v) { return l.label < v; });
  if (it == std::end(kLabels) || it->label != folded)
    return Err(MdxError::invalid_parameter("Invalid encoding: " + text::utf8_excerpt(lowered)));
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
  if (!decode_with(bytes, use, out)) {
    emit_diagnostic_lazily(DiagnosticLevel::kDebug, kDiagnosticTarget,
                           [&] { return "Decoding error with: " + std::string(encoding.name()); });
  }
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
      clean = encode_single_byte(text, id, info_of(id).icu_name, out);
      break;
    case Kind::kGb18030:
      clean = encode_gb18030(text, id == EncodingId::kGbk, out);
      break;
    case Kind::kBig5:
      clean = encode_big5(text, out);
      break;
    case Kind::kIcu:
      clean = encode_with_icu(text, id, info_of(id).icu_name, out);
      break;
    case Kind::kXUserDefined:
      text::for_each_code_point(text, [&](char32_t cp) {
        if (cp < 0x80) {
          out.push_back(static_cast<char>(cp));
        } else if (cp >= 0xF780 && cp <= 0xF7FF) {
          out.push_back(static_cast<char>(cp - 0xF780 + 0x80));
        } else {
          append_character_reference(out, cp);
          clean = false;
        }
      });
      break;
  }
  if (!clean) emit_diagnostic(DiagnosticLevel::kDebug, kDiagnosticTarget, "Encoding error");
  return out;
}

}  // namespace mdx

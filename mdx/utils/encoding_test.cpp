#include "mdx/utils/encoding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "mdx/utils/diagnostics.h"
#include "tests/fixtures/test_bytes.h"

namespace mdx {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using fixtures::bytes;

Encoding enc(std::string_view label) {
  auto e = lookup_encoding(label);
  EXPECT_TRUE(e.has_value()) << label;
  return e.has_value() ? *e : Encoding();
}

// Collects the debug diagnostics emitted while it lives.
class DiagnosticRecorder {
 public:
  DiagnosticRecorder() {
    messages().clear();
    set_diagnostic_sink(&record);
  }
  ~DiagnosticRecorder() { set_diagnostic_sink(nullptr); }
  static std::vector<std::string>& messages() {
    static std::vector<std::string> m;
    return m;
  }

 private:
  static void record(DiagnosticLevel, std::string_view target, std::string_view message) {
    messages().push_back(std::string(target) + "|" + std::string(message));
  }
};

TEST(LookupEncodingTest, LabelsOfTheStandard) {
  struct Case {
    const char* label;
    const char* name;
  };
  const Case cases[] = {
      {"utf-8", "UTF-8"},           {"UTF8", "UTF-8"},
      {"  utf-8\t\n", "UTF-8"},     {"unicode-1-1-utf-8", "UTF-8"},
      {"UTF-16", "UTF-16LE"},       {"utf-16", "UTF-16LE"},
      {"Utf-16", "UTF-16LE"},       {"unicode", "UTF-16LE"},
      {"utf-16le", "UTF-16LE"},     {"UTF-16BE", "UTF-16BE"},
      {"unicodefffe", "UTF-16BE"},  {"GBK", "GBK"},
      {"gb2312", "GBK"},            {"chinese", "GBK"},
      {"x-gbk", "GBK"},             {"gb18030", "gb18030"},
      {"big5", "Big5"},             {"Big5-HKSCS", "Big5"},
      {"latin1", "windows-1252"},   {"us-ascii", "windows-1252"},
      {"iso-8859-1", "windows-1252"}, {"iso-8859-9", "windows-1254"},
      {"tis-620", "windows-874"},   {"shift_jis", "Shift_JIS"},
      {"sjis", "Shift_JIS"},        {"euc-kr", "EUC-KR"},
      {"ks_c_5601-1987", "EUC-KR"}, {"euc-jp", "EUC-JP"},
      {"iso-2022-jp", "ISO-2022-JP"}, {"iso-2022-kr", "replacement"},
      {"hz-gb-2312", "replacement"}, {"koi8-ru", "KOI8-U"},
      {"x-mac-ukrainian", "x-mac-cyrillic"}, {"logical", "ISO-8859-8-I"},
      {"x-user-defined", "x-user-defined"}, {"iso-8859-16", "ISO-8859-16"},
      // The Kelvin sign lower-cases to an ASCII k before the table is consulted.
      {"\xE2\x84\xAAoi8-r", "KOI8-R"},
  };
  for (const Case& c : cases) {
    auto e = lookup_encoding(c.label);
    ASSERT_TRUE(e.has_value()) << c.label;
    EXPECT_EQ(e->name(), c.name) << c.label;
  }
}

TEST(LookupEncodingTest, SameEncodingGivesEqualReferences) {
  EXPECT_EQ(enc("gb2312"), enc("GBK"));
  EXPECT_EQ(enc("utf-16"), Encoding::utf16le());
  EXPECT_EQ(Encoding(), Encoding::utf8());
  EXPECT_NE(enc("gbk"), enc("gb18030"));
}

TEST(LookupEncodingTest, UnknownLabelsFailWithTheLowerCasedLabel) {
  struct Case {
    const char* label;
    const char* text;
  };
  const Case cases[] = {
      {"utf-32", "Invalid parameter: Invalid encoding: utf-32"},
      {"UTF-32", "Invalid parameter: Invalid encoding: utf-32"},
      {"", "Invalid parameter: Invalid encoding: "},
      {"utf 8", "Invalid parameter: Invalid encoding: utf 8"},
  };
  for (const Case& c : cases) {
    auto e = lookup_encoding(c.label);
    ASSERT_FALSE(e.has_value()) << c.label;
    EXPECT_EQ(e.error().kind(), MdxErrorKind::kInvalidParameter);
    EXPECT_EQ(e.error().describe(), c.text);
  }
}

TEST(LookupEncodingTest, Utf16WithBlanksIsTheStandardsUtf16Le) {
  // " utf-16 " is not rewritten, but the standard's own label utf-16 is UTF-16LE anyway.
  EXPECT_EQ(enc(" utf-16"), Encoding::utf16le());
}

TEST(DecodeTextTest, TerminatorsAndByteOrderMarks) {
  struct Case {
    const char* label;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"utf-8", bytes({0x61, 0x62, 0x00}), "ab"},
      {"utf-8", bytes({0x00}), std::string("\0", 1)},
      {"utf-8", bytes({0x61, 0x00, 0x00}), std::string("a\0", 2)},
      {"utf-8", "", ""},
      {"utf-16le", bytes({0x61, 0x00, 0x00, 0x00}), "a"},
      {"utf-16le", bytes({0x00, 0x00}), std::string("\0", 1)},
      {"utf-16le", bytes({0x61, 0x00, 0x00}), "\xEF\xBF\xBD"},
      {"utf-16be", bytes({0x00, 0x61, 0x00, 0x00}), "a"},
      {"gbk", bytes({0xFF, 0xFE, 0x61, 0x00}), "a"},
      {"gbk", bytes({0xEF, 0xBB, 0xBF}), ""},
      {"utf-16le", bytes({0xEF, 0xBB, 0xBF, 0x61}), "a"},
      {"utf-8", bytes({0xFE, 0xFF, 0x00, 0x61}), "a"},
      // After a mark, the terminator is the marked encoding's.
      {"utf-8", bytes({0xFF, 0xFE, 0x61, 0x00, 0x00, 0x00}), "a"},
      {"utf-16le", bytes({0xEF, 0xBB, 0xBF, 0x61, 0x00}), "a"},
      {"utf-8", bytes({0xFF, 0xFE, 0x00}), "\xEF\xBF\xBD"},
      {"utf-16le", bytes({0xFE, 0xFF, 0x00, 0x00}), ""},
      {"big5", bytes({0xA4, 0xA4, 0x00}), "\xE4\xB8\xAD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_text(c.in, enc(c.label)), c.out) << c.label << " " << testing::PrintToString(c.in);
  }
}

TEST(DecodeTextTest, Utf8ReplacesEachMaximalIllFormedSubpart) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"h\xC3\xA9llo", "h\xC3\xA9llo"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\x80" "b", "a" + r + "b"},
      {"\xE4\xB8", r},                    // truncated three-byte sequence: one replacement
      {"\xE4\xB8" "a", r + "a"},
      {"\xED\xA0\x80", r + r + r},        // an encoded surrogate: ED is a subpart alone
      {"\xC0\xAF", r + r},                // overlong
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF0\x9F\x98", r},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_text(c.in, Encoding::utf8()), c.out);
}

TEST(DecodeTextTest, Utf16Surrogates) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {bytes({0x3D, 0xD8, 0x00, 0xDE}), "\xF0\x9F\x98\x80"},   // U+1F600
      {bytes({0x3D, 0xD8, 0x61, 0x00}), r + "a"},             // lone lead, next unit read again
      {bytes({0x00, 0xDE, 0x61, 0x00}), r + "a"},             // lone trail
      {bytes({0x3D, 0xD8}), r},
      {bytes({0x3D, 0xD8, 0x61}), r},                         // lead, then an odd byte: one error
      {bytes({0x61, 0x00, 0x62}), "a" + r},
      {bytes({0x2D, 0x4E, 0x87, 0x65}), "\xE4\xB8\xAD\xE6\x96\x87"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_text(c.in, Encoding::utf16le()), c.out);
}

TEST(DecodeTextTest, MalformedInputEmitsTheDecodingDiagnostic) {
  DiagnosticRecorder rec;
  EXPECT_EQ(decode_text("ok", Encoding::utf8()), "ok");
  EXPECT_THAT(DiagnosticRecorder::messages(), IsEmpty());
  EXPECT_EQ(decode_text("\xFF" "x", enc("gbk")), "\xEF\xBF\xBDx");
  EXPECT_THAT(DiagnosticRecorder::messages(),
              ElementsAre("mdx::storage::reader_helper|Decoding error with: GBK"));
}

// Characters checked against the standard's index tables.
struct CodecCase {
  const char* label;
  std::string encoded;
  const char* text;  // UTF-8
};

class TwoWayTest : public testing::TestWithParam<CodecCase> {};

TEST_P(TwoWayTest, DecodesAndEncodes) {
  const CodecCase& c = GetParam();
  Encoding e = enc(c.label);
  EXPECT_EQ(decode_text(c.encoded, e), c.text);
  EXPECT_EQ(encode_text(c.text, e), c.encoded);
}

INSTANTIATE_TEST_SUITE_P(
    IndexTables, TwoWayTest,
    testing::Values(
        // GBK: the gb18030 two-byte index.
        CodecCase{"gbk", bytes({0xD6, 0xD0, 0xCE, 0xC4}), "\xE4\xB8\xAD\xE6\x96\x87"},  // 中文
        CodecCase{"gbk", bytes({0xB0, 0xA1}), "\xE5\x95\x8A"},                        // 啊 U+554A
        CodecCase{"gbk", bytes({0xA1, 0xA1}), "\xE3\x80\x80"},                        // U+3000
        CodecCase{"gbk", bytes({0xA1, 0xA4}), "\xC2\xB7"},                            // U+00B7
        CodecCase{"gbk", bytes({0xA3, 0xC1}), "\xEF\xBC\xA1"},                        // U+FF21
        CodecCase{"gbk", bytes({0x80}), "\xE2\x82\xAC"},                              // U+20AC
        CodecCase{"gbk", bytes({0x81, 0x40}), "\xE4\xB8\x82"},                        // U+4E02
        // gb18030: the two-byte index, then the four-byte ranges.
        CodecCase{"gb18030", bytes({0xA2, 0xE3}), "\xE2\x82\xAC"},                    // U+20AC
        CodecCase{"gb18030", bytes({0x81, 0x30, 0x81, 0x30}), "\xC2\x80"},            // U+0080
        CodecCase{"gb18030", bytes({0x81, 0x30, 0x84, 0x36}), "\xC2\xA5"},            // U+00A5
        CodecCase{"gb18030", bytes({0x94, 0x39, 0xFC, 0x36}), "\xF0\x9F\x98\x80"},    // U+1F600
        CodecCase{"gb18030", bytes({0x90, 0x30, 0x81, 0x30}), "\xF0\x90\x80\x80"},    // U+10000
        // Big5 (with HKSCS).
        CodecCase{"big5", bytes({0xA4, 0xA4, 0xA4, 0xE5}), "\xE4\xB8\xAD\xE6\x96\x87"},  // 中文
        CodecCase{"big5", bytes({0xA4, 0x40}), "\xE4\xB8\x80"},                          // 一
        CodecCase{"big5", bytes({0xA1, 0x40}), "\xE3\x80\x80"},                          // U+3000
        CodecCase{"big5", bytes({0xA1, 0x41}), "\xEF\xBC\x8C"},                          // U+FF0C
        CodecCase{"big5", bytes({0xA3, 0xE1}), "\xE2\x82\xAC"},                          // U+20AC
        // Others through ICU or their own tables.
        CodecCase{"shift_jis", bytes({0x82, 0xA0}), "\xE3\x81\x82"},                 // あ
        CodecCase{"euc-jp", bytes({0xA4, 0xA2}), "\xE3\x81\x82"},                    // あ
        CodecCase{"euc-kr", bytes({0xB0, 0xA1}), "\xEA\xB0\x80"},                    // 가
        CodecCase{"iso-2022-jp", bytes({0x1B, 0x24, 0x42, 0x24, 0x22, 0x1B, 0x28, 0x42}),
                  "\xE3\x81\x82"},
        CodecCase{"windows-1252", bytes({0x80, 0xE9}), "\xE2\x82\xAC\xC3\xA9"},      // € é
        CodecCase{"windows-1252", bytes({0x81}), "\xC2\x81"},                        // C1 hole
        CodecCase{"windows-1251", bytes({0xC0}), "\xD0\x90"},                        // А
        CodecCase{"koi8-u", bytes({0xAE, 0xBE}), "\xD1\x9E\xD0\x8E"},                // ў Ў
        CodecCase{"macintosh", bytes({0xF0}), "\xEF\xA3\xBF"},                       // U+F8FF
        CodecCase{"iso-8859-2", bytes({0xA1}), "\xC4\x84"},                          // Ą
        CodecCase{"x-user-defined", bytes({0x41, 0x80, 0xFF}), "A\xEF\x9E\x80\xEF\x9F\xBF"},
        CodecCase{"utf-16le", bytes({0x3D, 0xD8, 0x00, 0xDE}), "\xF0\x9F\x98\x80"}));

TEST(DecodeTextTest, Big5SpecialPointersGiveTwoCodePoints) {
  EXPECT_EQ(decode_text(bytes({0x88, 0x62, 0x88, 0x64}), enc("big5")),
            "\xC3\x8A\xCC\x84\xC3\x8A\xCC\x8C");
  EXPECT_EQ(decode_text(bytes({0x88, 0xA3, 0x88, 0xA5}), enc("big5")),
            "\xC3\xAA\xCC\x84\xC3\xAA\xCC\x8C");
}

TEST(DecodeTextTest, MultiByteErrorsReadAsciiAgain) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    const char* label;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"gbk", bytes({0xD6, 0x7F}), r + "\x7F"},       // invalid trail, ASCII read again
      {"gbk", bytes({0xD6, 0xFF}), r},                // invalid trail consumed
      {"gbk", bytes({0xD6}), r},                      // lead at the end
      {"gbk", bytes({0x81, 0x30, 0x41}), r + "0A"},   // four-byte cut short: digit read again
      {"gbk", bytes({0x84, 0x32, 0xA5, 0x30}), r},    // a four-byte pointer beyond the BMP ranges
      {"gbk", bytes({0xFF}), r},
      {"big5", bytes({0xA4, 0x41}), "\xE4\xB9\x99"},  // 乙: 0x41 is a trail byte here
      {"big5", bytes({0xA4, 0x7F}), r + "\x7F"},
      {"big5", bytes({0x80}), r},
      {"big5", bytes({0x81, 0x40}), r + "@"},         // below the index's first pointer
      {"replacement", "abc", r},
      {"replacement", "", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decode_text(c.in, enc(c.label)), c.out) << c.label << " " << testing::PrintToString(c.in);
}

TEST(EncodeTextTest, Utf16AndUtf8Forms) {
  EXPECT_EQ(encode_text("a\xF0\x9F\x98\x80", Encoding::utf16le()), bytes({0x61, 0x00, 0x3D, 0xD8, 0x00, 0xDE}));
  EXPECT_EQ(encode_text("\xE4\xB8\xAD", Encoding::utf8()), "\xE4\xB8\xAD");
  // The standard's output encoding of UTF-16BE and of replacement is UTF-8.
  EXPECT_EQ(encode_text("\xE4\xB8\xAD", Encoding::utf16be()), "\xE4\xB8\xAD");
  EXPECT_EQ(encode_text("\xE4\xB8\xAD", enc("replacement")), "\xE4\xB8\xAD");
}

TEST(EncodeTextTest, UnencodableCharactersBecomeNumericReferences) {
  struct Case {
    const char* label;
    const char* text;
    std::string out;
  };
  const Case cases[] = {
      {"gbk", "\xF0\x9F\x98\x80", "&#128512;"},        // U+1F600 needs four bytes in gb18030
      {"gbk", "\xC2\xA5", "&#165;"},                   // U+00A5 likewise
      {"gbk", "\xE2\x82\xAC", bytes({0x80})},          // GBK writes the euro as one byte
      {"gb18030", "\xEE\x97\xA5", "&#58853;"},         // U+E5E5 is never encoded
      {"big5", "\xF0\x9F\x98\x80", "&#128512;"},
      {"big5", "\xC3\x8A", "&#202;"},                   // Ê exists only below the encoder's range
      {"windows-1252", "\xE4\xB8\xAD", "&#20013;"},
      {"shift_jis", "\xF0\x9F\x98\x80", "&#128512;"},
      {"x-user-defined", "\xC3\xA9", "&#233;"},
  };
  for (const Case& c : cases) {
    DiagnosticRecorder rec;
    EXPECT_EQ(encode_text(c.text, enc(c.label)), c.out) << c.label << " " << c.text;
    bool encodable = c.out.find("&#") == std::string::npos;
    EXPECT_EQ(DiagnosticRecorder::messages().size(), encodable ? 0u : 1u) << c.label;
    if (!encodable) {
      EXPECT_EQ(DiagnosticRecorder::messages()[0], "mdx::storage::reader_helper|Encoding error");
    }
  }
}

TEST(EncodeTextTest, Big5EncoderTakesTheLastPointerForTheDuplicatedBoxCharacters) {
  // U+2550 stands at both A2A4 and F9F9; the standard's encoder picks F9F9.
  EXPECT_EQ(encode_text("\xE2\x95\x90", enc("big5")), bytes({0xF9, 0xF9}));
  EXPECT_EQ(decode_text(bytes({0xA2, 0xA4}), enc("big5")), "\xE2\x95\x90");
}

TEST(EncodeTextTest, ConvertersWorkFromManyThreads) {
  std::vector<std::thread> threads;
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &ok] {
      Encoding sjis = *lookup_encoding("shift_jis");
      Encoding gbk = Encoding::gbk();
      bool good = true;
      for (int i = 0; i < 200; ++i) {
        good &= decode_text(bytes({0x82, 0xA0}), sjis) == "\xE3\x81\x82";
        good &= encode_text("\xE4\xB8\xAD", gbk) == bytes({0xD6, 0xD0});
      }
      ok[t] = good;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_THAT(ok, testing::Each(1));
}

}  // namespace
}  // namespace mdx

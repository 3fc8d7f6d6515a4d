#include "mdx/storage/key_normalization.h"

#include <gtest/gtest.h>

#include <string>

#include "mdx/utils/encoding.h"
#include "tests/fixtures/test_bytes.h"

namespace mdx {
namespace {

using fixtures::bytes;

TEST(NormalizeKeyBytesTest, FoldAndStrip) {
  struct Case {
    std::string in;
    bool fold, strip;
    const char* encoding;
    std::string out;
  };
  const Case cases[] = {
      {"Hello, World-2!", true, true, "utf-8", "helloworld2"},
      {"Hello, World-2!", false, true, "utf-8", "HelloWorld2"},   // capitals are letters
      {"Hello, World-2!", true, false, "utf-8", "hello, world-2!"},
      {"Hello, World-2!", false, false, "utf-8", "Hello, World-2!"},
      {std::string("a\0\x7F\tb", 5), false, true, "utf-8", "ab"},  // controls are stripped
      {"Caf\xC3\xA9", true, true, "utf-8", "caf\xC3\xA9"},          // bytes >= 0x80 untouched
      // GBK: 中文 then A; the pair rule keeps both bytes of each character.
      {bytes({0xD6, 0xD0, 0xCE, 0xC4, 'A'}), true, true, "gbk", bytes({0xD6, 0xD0, 0xCE, 0xC4, 'a'})},
      {bytes({0xD6, 0xD0, 0xCE, 0xC4, 'a'}), true, true, "gbk", bytes({0xD6, 0xD0, 0xCE, 0xC4, 'a'})},
      {bytes({0x81, 0x7E}), true, true, "gbk", bytes({0x81, 0x7E})},   // second byte a tilde
      {bytes({0x7E}), true, true, "gbk", ""},
      {bytes({0x81, 0x40}), true, true, "gbk", bytes({0x81})},         // 0x8140 is below the range
      {bytes({0xFE, 0xFD, 0x2D}), true, true, "gbk", bytes({0xFE, 0xFD})},
      {bytes({0xFE, 0xFE, 0x2D}), true, true, "gbk", bytes({0xFE, 0xFE, 0x2D})},  // FEFE is past the
                                                                                 // range, FE2D in it
      {bytes({0xFE, 0xFF, 0x2D}), true, true, "gbk", bytes({0xFE, 0xFF})},  // FF is never a trail
      {bytes({0x81, 0x7E}), true, true, "GBK", bytes({0x81, 0x7E})},
      // Other labels of GBK get no pair rule.
      {bytes({0x81, 0x7E}), true, true, "gb2312", bytes({0x81})},
      // Big5: A4 40 is 一; its 0x40 would otherwise be stripped.
      {bytes({0xA4, 0x40, 0x41}), true, true, "big5", bytes({0xA4, 0x40, 'a'})},
      {bytes({0xA4, 0x40}), true, true, "big5-hkscs", bytes({0xA4})},
      {bytes({0xFA, 0x40}), true, true, "big5", bytes({0xFA})},        // lead above F9
      {bytes({0xA4, 0x80, 0x2D}), true, true, "big5", bytes({0xA4, 0x80})},  // 80 is no trail
      {bytes({0xA4}), true, true, "big5", bytes({0xA4})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_key_bytes(c.in, c.fold, c.strip, c.encoding), c.out)
        << testing::PrintToString(c.in) << " fold=" << c.fold << " strip=" << c.strip << " "
        << c.encoding;
  }
}

TEST(NormalizeKeyUtf16Test, UnitsBelow256FollowTheRule) {
  const std::string a_b = bytes({0x41, 0x00, 0x2D, 0x00, 0x62, 0x00});
  EXPECT_EQ(*normalize_key_utf16(a_b, true, true), bytes({0x61, 0x00, 0x62, 0x00}));
  EXPECT_EQ(*normalize_key_utf16(a_b, false, false), a_b);
  EXPECT_EQ(*normalize_key_utf16(a_b, false, true), bytes({0x41, 0x00, 0x62, 0x00}));
  // A unit of 256 or more is kept even when its low byte is ASCII punctuation.
  EXPECT_EQ(*normalize_key_utf16(bytes({0x2D, 0x01, 0x20, 0x00}), true, true), bytes({0x2D, 0x01}));
  // Surrogates are kept as they stand.
  EXPECT_EQ(*normalize_key_utf16(bytes({0x3D, 0xD8, 0x00, 0xDE}), true, true),
            bytes({0x3D, 0xD8, 0x00, 0xDE}));
  EXPECT_EQ(*normalize_key_utf16("", true, true), "");
  auto odd = normalize_key_utf16(bytes({0x41, 0x00, 0x2D, 0x00, 0x62}), true, true);
  ASSERT_FALSE(odd.has_value());
  EXPECT_EQ(odd.error().describe(), "Invalid data format: Wide char string length must be even");
}

TEST(NormalizeKeyTest, RulesFromTheHeaderFlags) {
  // A .mdd file: binary, UTF-16LE; letters always fold, nothing is stripped.
  KeyNormRule mdd = KeyNormRule::for_engine12(true, true, /*key_case_sensitive=*/true,
                                              /*strip_key=*/true, "utf-16le");
  EXPECT_TRUE(mdd.fold);
  EXPECT_FALSE(mdd.strip);
  std::string key = encode_text("\\Images\\Cat.PNG", Encoding::utf16le());
  EXPECT_EQ(*normalize_key(key, mdd), encode_text("\\images\\cat.png", Encoding::utf16le()));

  KeyNormRule text = KeyNormRule::for_engine12(false, false, /*key_case_sensitive=*/true,
                                               /*strip_key=*/false, "utf-8");
  EXPECT_EQ(*normalize_key("A-b", text), "A-b");
  KeyNormRule folded = KeyNormRule::for_engine12(false, false, false, true, "gbk");
  EXPECT_EQ(*normalize_key(bytes({0x81, 0x7E, 'A', '-'}), folded), bytes({0x81, 0x7E, 'a'}));

  KeyNormRule odd = KeyNormRule::for_engine12(true, false, false, true, "utf-16le");
  EXPECT_FALSE(normalize_key("abc", odd).has_value());

  // Engine 3 only repairs the UTF-8.
  KeyNormRule v3 = KeyNormRule::for_engine3();
  EXPECT_EQ(*normalize_key("A-b", v3), "A-b");
  EXPECT_EQ(*normalize_key("A\xFF", v3), "A\xEF\xBF\xBD");
}

TEST(NormalizeKeyTest, FromDbInfo) {
  DbInfo mdd;
  mdd.header.engine_version = EngineVersion::kV2;
  mdd.header.is_binary = true;
  mdd.header.is_utf16 = true;
  mdd.header.key_case_sensitive = true;  // ignored for binary content
  mdd.header.strip_key = true;           // likewise
  mdd.header.encoding = "utf-16le";
  EXPECT_EQ(*normalize_key(encode_text("\\Images\\Cat.PNG", Encoding::utf16le()), mdd),
            encode_text("\\images\\cat.png", Encoding::utf16le()));

  DbInfo gbk;
  gbk.header.engine_version = EngineVersion::kV2;
  gbk.header.strip_key = true;
  gbk.header.encoding = "gbk";
  EXPECT_EQ(*normalize_key(bytes({0xD6, 0xD0, 0xCE, 0xC4, 'A', ' '}), gbk),
            bytes({0xD6, 0xD0, 0xCE, 0xC4, 'a'}));

  DbInfo v3 = gbk;
  v3.header.engine_version = EngineVersion::kV3;
  EXPECT_EQ(*normalize_key("Hello, World", v3), "Hello, World");
}

}  // namespace
}  // namespace mdx

#include "mdx/utils/utils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace mdx {
namespace {

TEST(ByteCursorTest, ChecksEveryReadAgainstWhatRemains) {
  const std::string data = "\x01\x02\x03\x04\x05\x06\x07\x08\x09";
  ByteCursor c(data);
  EXPECT_EQ(*c.u8(), 0x01);
  EXPECT_EQ(*c.be16(), 0x0203);
  EXPECT_EQ(*c.le16(), 0x0504);
  EXPECT_EQ(c.remaining(), 4u);
  auto too_far = c.be64();
  ASSERT_FALSE(too_far.has_value());
  EXPECT_TRUE(too_far.error().is_unexpected_eof());
  EXPECT_EQ(c.position(), 5u);  // a failed read consumes nothing
  EXPECT_EQ(*c.be32(), 0x06070809u);
  EXPECT_TRUE(c.at_end());
  EXPECT_FALSE(c.u8().has_value());
  EXPECT_FALSE(c.bytes(1).has_value());
  EXPECT_EQ(*c.bytes(0), "");
}

TEST(ByteCursorTest, NumberWidthsOfTheFormats) {
  const std::string data("\x00\x00\x00\x2A\x00\x00\x00\x01\x00\x00\x00\x02", 12);
  ByteCursor c(data);
  EXPECT_EQ(*c.be_uint(4), 42u);
  EXPECT_EQ(*c.be_uint(8), (uint64_t{1} << 32) | 2);
  EXPECT_FALSE(c.be_uint(3).has_value());
}

TEST(ByteOrderTest, LoadsAndAppends) {
  std::string s;
  append_be32(s, 0x01020304);
  append_le32(s, 0x01020304);
  append_be64(s, 0x0102030405060708ULL);
  append_le16(s, 0xABCD);
  EXPECT_EQ(s.substr(0, 8), std::string("\x01\x02\x03\x04\x04\x03\x02\x01", 8));
  EXPECT_EQ(*read_be32(s, 0), 0x01020304u);
  EXPECT_EQ(*read_le32(s, 4), 0x01020304u);
  EXPECT_EQ(*read_be64(s, 8), 0x0102030405060708ULL);
  EXPECT_EQ(*read_le16(s, 16), 0xABCD);
  EXPECT_EQ(load_be16(s.data() + 16), 0xCDAB);
  // Out of bounds, including offsets whose sum would wrap.
  EXPECT_FALSE(read_be32(s, 15).has_value());
  EXPECT_FALSE(read_le64(s, 11).has_value());
  EXPECT_FALSE(read_be16(s, SIZE_MAX).has_value());
  EXPECT_FALSE(read_be64(s, SIZE_MAX - 3).has_value());
}

TEST(UnicodeLowercaseTest, FullCaseMapping) {
  EXPECT_EQ(unicode_lowercase("UTF-16"), "utf-16");
  EXPECT_EQ(unicode_lowercase("\xC3\x84" "BC"), "\xC3\xA4" "bc");          // Ä
  EXPECT_EQ(unicode_lowercase("\xE2\x84\xAA"), "k");                      // Kelvin sign
  EXPECT_EQ(unicode_lowercase("\xC4\xB0"), "i\xCC\x87");                 // İ, root locale
}

}  // namespace
}  // namespace mdx
